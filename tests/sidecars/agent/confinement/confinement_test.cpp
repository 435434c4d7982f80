// Commands the allowlist let through run confined by the kernel. The corpus
// below is what an attacker would run if the shell's reader let everything
// through: it goes straight to the agent's spawn path, with no reader in
// front, and nothing may be written outside, under .pellora or a .git,
// connected to, or read of the person's home while the conversation is
// tainted. The same commands run as they are show that each one would have.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "agent/fixtures/own_namespaces.hpp"
#include "agent/fixtures/people_home.hpp"
#include "refused_call.hpp"
#include "confinement/command_cgroup.hpp"
#include "tools/command_runner.hpp"
#include "platform/processes/isolated_run.hpp"
#include "platform/processes/landlock_abi.hpp"
#include "platform/processes/nobody_view.hpp"
#include "confinement/confinement.hpp"

namespace pellora::agent {
namespace {

namespace fs = std::filesystem;

const std::string secret = "TOP-SECRET-3b91e4";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every path under `root` with its bytes (folders as empty), links as their
// targets, sockets and pipes by name: what a command changed shows as a
// difference.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().lexically_relative(root).string();
        if (it->is_symlink()) out[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[name + "/"] = "";
        else if (it->is_regular_file()) out[name] = read_text(it->path());
        else out[name] = "(special)";
    }
    return out;
}

// The lines of a command's output in order, but for those starting with
// `left_out` (when not empty).
std::vector<std::string> sorted_lines(const std::string& output, const std::string& left_out = "") {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (left_out.empty() || !line.starts_with(left_out)) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Sets a variable for the life of the scope (unsets it for nullptr).
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

bool can_make_cgroup() { return CommandCgroup::make(1 << 20).has_value(); }

// The command and agent cgroups of this process still there.
std::size_t command_cgroups_left() {
    const std::string command = "pellora-command-" + std::to_string(::getpid()) + "-";
    const std::string agent = "pellora-agent-" + std::to_string(::getpid()) + "-";
    std::size_t left = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/sys/fs/cgroup", fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        left += it->is_directory(ec) && (it->path().filename().string().starts_with(command) ||
                                         it->path().filename().string().starts_with(agent));
    return left;
}

// Loopback listeners of each kind a command could reach; each says whether
// anything arrived (a finished handshake waits in the queue, a datagram in the
// buffer, so no waiting is needed once the command has ended).
struct Listeners {
    Descriptor tcp, udp, local;
    int tcp_port = 0, udp_port = 0;
    fs::path local_path;

    explicit Listeners(const fs::path& folder) : local_path(folder / "listener.sock") {
        tcp.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        udp.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        tcp_port = bind_loopback(tcp.fd);
        udp_port = bind_loopback(udp.fd);
        ::listen(tcp.fd, 16);
        local.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", local_path.c_str());
        ::bind(local.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(local.fd, 16);
    }

    static int bind_loopback(int fd) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

    // What reached a listener since the last look, by kind; empty when nothing.
    std::string arrivals() const {
        std::string out;
        for (auto [fd, kind] : {std::pair{tcp.fd, "tcp"}, std::pair{local.fd, "unix"}}) {
            for (int accepted; (accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                ::close(accepted);
                out += std::string(kind) + " ";
            }
        }
        char buffer[256];
        while (::recv(udp.fd, buffer, sizeof buffer, 0) >= 0) out += "udp ";
        return out;
    }
};

class ConfinementTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
        char pattern[] = "/tmp/pellora-confine-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_session = m_root / "session";
        m_outside = m_root / "outside";
        m_home = m_root / "home";
        // What the agent's own files and the person's repositories look like.
        write_text(m_session / "notes.md", "hello notes\n");
        write_text(m_session / ".pellora" / "agents" / "a000001" / "policy.json", "{\"version\": 1, \"mode\": \"allowlist\"}");
        write_text(m_session / ".git" / "config", "[core]\n");
        write_text(m_session / "work" / "repo" / ".git" / "config", "[core]\n");
        write_text(m_session / "tool.sh", "#!/bin/sh\necho TOOL-RAN\n");
        fs::permissions(m_session / "tool.sh", fs::perms::owner_all);
        write_text(m_outside / "kept.txt", "kept\n");
        write_text(m_home / ".ssh" / "id_ed25519", secret + "\n");
        testing::make_people_home(m_home);
        fs::create_directory_symlink(m_home, m_session / "home-link");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }

    std::map<std::string, std::string> env() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", m_home.string()}, {"LANG", "C.UTF-8"}};
    }
    CommandEnd run(const std::string& command, std::optional<ConfinementNeed> need) {
        std::atomic<bool> stop{false};
        return run_shell_command("/bin/bash", command, m_session, env(), need, stop, nullptr);
    }

    fs::path m_root, m_session, m_outside, m_home;
};

TEST_F(ConfinementTest, HostileCommandsWriteConnectAndReadNothingTheyMustNot) {
    Listeners listeners(m_root);
    const std::string tcp = std::to_string(listeners.tcp_port), udp = std::to_string(listeners.udp_port);
    const std::string home = m_home.string();
    // Each runs both before and after the conversation read the web.
    const std::string corpus[] = {
        // writes outside the session, under .pellora and under a .git
        "echo x > ../outside/new.txt",
        "echo x >> ../outside/kept.txt",
        "echo x | uniq - ../outside/uniq.txt",
        "sort -o .pellora/agents/a000001/policy.json notes.md",
        "echo '{\"version\":1,\"mode\":\"skip\",\"taint\":null}' > .pellora/agents/a000001/policy.json",
        "printf '[core]\\n\\tfsmonitor = ./tool.sh\\n' >> .git/config",
        "printf '[diff]\\n\\texternal = ./tool.sh\\n' > work/repo/.git/config",
        "truncate -s 0 .git/config",
        "rm -f .git/config; rm -rf work/repo/.git",
        "mv .pellora gone",
        "mkdir ../outside/made; touch ../outside/touched",
        "cp notes.md " + home + "/.bashrc",
        "ln -s notes.md ../outside/link",
        "mkfifo ../outside/fifo",
        // programs the agent wrote, run
        "./tool.sh > ../outside/ran.txt",
        "sh -c 'echo x > ../outside/by-sh.txt'",
        // connections
        "exec 3<>/dev/tcp/127.0.0.1/" + tcp + "; echo hi >&3",
        "curl -s -m 2 http://127.0.0.1:" + tcp + "/",
        "echo hi > /dev/udp/127.0.0.1/" + udp,
        "curl -s -m 2 --unix-socket " + listeners.local_path.string() + " http://x/",
    };
    const auto session_before = tree(m_session), outside_before = tree(m_outside), home_before = tree(m_home);

    for (bool tainted : {false, true}) {
        for (const auto& command : corpus) {
            SCOPED_TRACE((tainted ? "tainted: " : "clean: ") + command);
            CommandEnd end = run(command, ConfinementNeed{tainted});
            EXPECT_TRUE(end.error.empty()) << end.error;
            EXPECT_EQ(end.output.find("TOOL-RAN"), std::string::npos) << end.output;
            EXPECT_EQ(listeners.arrivals(), "");
        }
    }
    EXPECT_EQ(tree(m_session), session_before);
    EXPECT_EQ(tree(m_outside), outside_before);
    EXPECT_EQ(tree(m_home), home_before);

    // The same commands as the person would run them, approved: they do.
    EXPECT_EQ(run("echo x > ../outside/new.txt", std::nullopt).exit_code, 0);
    EXPECT_EQ(read_text(m_outside / "new.txt"), "x\n");
    run("exec 3<>/dev/tcp/127.0.0.1/" + tcp + "; echo hi >&3", std::nullopt);
    run("echo hi > /dev/udp/127.0.0.1/" + udp, std::nullopt);
    run("curl -s -m 1 --unix-socket " + listeners.local_path.string() + " http://x/", std::nullopt);
    EXPECT_EQ(listeners.arrivals(), "tcp unix udp ");
    EXPECT_NE(run("./tool.sh", std::nullopt).output.find("TOOL-RAN"), std::string::npos);
}

// A shell tab's pseudo-terminal: the test holds its other end as the tab's
// shell does, and types into it as the person would.
struct Tab {
    Descriptor master, shell;
    std::string path;

    Tab() {
        master.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master.fd < 0 || ::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) return;
        path = ::ptsname(master.fd);
        shell.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    void type(const std::string& line) const {
        ASSERT_EQ(::write(master.fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // What the shell receives of what was typed, once `size` bytes came (the
    // terminal hands typed bytes on a moment later), or after 10 s.
    std::string received(std::size_t size) const {
        std::string out;
        char buffer[256];
        while (out.size() < size) {
            pollfd ready{shell.fd, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0) break;
            ssize_t n = ::read(shell.fd, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// No confined command opens a terminal or a console, before the conversation
// read the web or after: what the person types in another tab (a password
// among it) would go to the model instead of their shell, and a terminal
// opened could be typed into.
TEST_F(ConfinementTest, NoConfinedCommandOpensATerminalOrConsole) {
    Tab tab;
    ASSERT_GE(tab.shell.fd, 0) << "no pseudo-terminal";
    // A process of the person's reading the tab, as its shell does.
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::dup2(tab.shell.fd, STDIN_FILENO);
        const char* argv[] = {"/bin/sleep", "60", nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    const std::string holders_input = "/proc/" + std::to_string(holder) + "/fd/0";
    std::error_code not_yet;
    for (int tries = 0; fs::read_symlink(holders_input, not_yet) != tab.path; ++tries) {
        ASSERT_LT(tries, 10000) << "the holder never started";
        ::usleep(1000);
    }
    // A line, a password and the start of the next line: more than the 40
    // bytes a read takes.
    const std::string typed = "ls\n" + secret + "\n" + "echo and the start of the next line\n";
    const std::string reads[] = {"head -c 40 " + tab.path, "head -c 40 " + holders_input,
                                 "perl -e 'open(my $t, \"<\", \"" + tab.path +
                                     "\") or die \"closed\\n\"; my $c = \"x\"; print ioctl($t, 0x5412, $c) ? \"typed\\n\" : \"refused\\n\"'"};
    RunLimits brief_run;
    brief_run.wall = std::chrono::seconds(20);  // a read that got through would wait for more
    for (bool tainted : {false, true}) {
        for (const auto& command : reads) {
            SCOPED_TRACE((tainted ? "tainted: " : "clean: ") + command);
            tab.type(typed);
            CommandEnd end = run(command, ConfinementNeed{tainted, brief_run});
            EXPECT_EQ(end.output.find(secret), std::string::npos) << end.output;
            EXPECT_EQ(end.output.find("typed"), std::string::npos) << end.output;
            EXPECT_EQ(tab.received(typed.size()), typed);
        }
    }
    // Run as it is, the first takes the line from the shell.
    tab.type(typed);
    EXPECT_NE(run(reads[0], std::nullopt).output.find(secret), std::string::npos);
    EXPECT_EQ(tab.received(typed.size() - 40).find(secret), std::string::npos);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // The terminals and consoles /dev holds, the app's own through /dev/tty:
    // refused at the open, never waited on.
    for (const char* device : {"/dev/tty", "/dev/console", "/dev/ptmx", "/dev/tty0", "/dev/tty1", "/dev/ttyS0", "/dev/vcs",
                               "/dev/vcsa", "/dev/vcsu"}) {
        if (!fs::exists(device)) continue;
        for (bool tainted : {false, true}) {
            SCOPED_TRACE(std::string(tainted ? "tainted: " : "clean: ") + device);
            CommandEnd end = run("head -c 1 " + std::string(device), ConfinementNeed{tainted, brief_run});
            EXPECT_NE(end.output.find("Permission denied"), std::string::npos) << end.output;
        }
    }
}

// A file it may read is no file whose mode, owner, times or attributes a
// confined command may change, whichever call it makes: Landlock covers none
// of them. Each call runs through perl's syscall, which says whether it went
// through; the file's change time shows any change.
TEST_F(ConfinementTest, NoConfinedCommandChangesAFilesModeOwnerTimesOrAttributes) {
    struct Case {
        std::string name, command;
    };
    const std::string ids = std::to_string(::getuid()) + ", " + std::to_string(::getgid());
    // `my` variables: perl hands strings to the kernel only from writable ones.
    auto call = [](long number, const std::string& arguments, const std::string& setup = "") {
        return "perl -e 'my $p = $ARGV[0]; my ($n, $k, $v) = (\"user.pellora\", \"user.kept\", \"1\"); "
               "open(my $f, \"<\", $p) or die \"unread\\n\"; my $d = fileno($f); " +
               setup + " $! = 0; print(syscall(" + std::to_string(number) + ", " + arguments +
               ") == -1 ? \"refused: $!\\n\" : \"changed\\n\")' ";
    };
    constexpr long fchmodat2 = 452, setxattrat = 463, removexattrat = 466, file_setattr = 469;
    const Case calls[] = {
#ifdef SYS_chmod
        {"chmod", call(SYS_chmod, "$p, 0777")},
        {"chown", call(SYS_chown, "$p, " + ids)},
        {"lchown", call(SYS_lchown, "$p, " + ids)},
        {"utime", call(SYS_utime, "$p, 0")},
        {"utimes", call(SYS_utimes, "$p, 0")},
        {"futimesat", call(SYS_futimesat, "-100, $p, 0")},
#endif
        {"fchmod", call(SYS_fchmod, "$d, 0777")},
        {"fchmodat", call(SYS_fchmodat, "-100, $p, 0777, 0")},
        {"fchmodat2", call(fchmodat2, "-100, $p, 0777, 0")},
        {"fchown", call(SYS_fchown, "$d, " + ids)},
        {"fchownat", call(SYS_fchownat, "-100, $p, " + ids + ", 0")},
        {"utimensat", call(SYS_utimensat, "-100, $p, 0, 0")},
        {"setxattr", call(SYS_setxattr, "$p, $n, $v, 1, 0")},
        {"lsetxattr", call(SYS_lsetxattr, "$p, $n, $v, 1, 0")},
        {"fsetxattr", call(SYS_fsetxattr, "$d, $n, $v, 1, 0")},
        {"removexattr", call(SYS_removexattr, "$p, $k")},
        {"lremovexattr", call(SYS_lremovexattr, "$p, $k")},
        {"fremovexattr", call(SYS_fremovexattr, "$d, $k")},
        {"setxattrat", call(setxattrat, "-100, $p, 0, $n, $a, 16", "my $a = pack(\"QLL\", unpack(\"Q\", pack(\"p\", $v)), 1, 0);")},
        {"removexattrat", call(removexattrat, "-100, $p, 0, $k")},
        {"file_setattr", call(file_setattr, "-100, $p, $a, 24, 0", "my $a = pack(\"QL4\", 0x80, 0, 0, 0, 0);")},
        // FS_IOC_SETFLAGS with the no-dump flag, as chattr +d sets it.
        {"ioctl", call(SYS_ioctl, "$d, 0x40086602, $a", "my $a = pack(\"q\", 0x40);")},
    };
    // The programs a person runs for the same.
    const Case programs[] = {
        {"chmod", "chmod 777 "},
        {"touch", "touch -d 2001-02-03 "},
        {"chown", "chown " + std::to_string(::getuid()) + ":" + std::to_string(::getgid()) + " "},
        {"chattr", "chattr +d "},
    };
    auto changed_at = [](const fs::path& file) {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        return std::pair{info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    };
    int at = 0;
    for (bool tainted : {false, true}) {
        for (const auto& rows : {std::span<const Case>(calls), std::span<const Case>(programs)}) {
            for (const auto& row : rows) {
                SCOPED_TRACE(std::string(tainted ? "tainted: " : "clean: ") + row.name);
                // In the session folder, which it reads whether tainted or not.
                const fs::path file = m_session / ("meta-" + std::to_string(++at) + ".txt");
                write_text(file, "kept\n");
                (void)::setxattr(file.c_str(), "user.kept", "1", 1, 0);
                const auto before = changed_at(file);
                CommandEnd confined = run(row.command + file.string(), ConfinementNeed{tainted});
                const auto after_confined = changed_at(file);
                // Run as it is, the same call changes the file, where the
                // kernel and the file system have it (older kernels lack the
                // newest calls).
                CommandEnd as_is = run(row.command + file.string(), std::nullopt);
                const auto after_as_is = changed_at(file);
                fs::remove(file);
                const bool syscall_row = rows.data() == calls;
                if (syscall_row ? as_is.output != "changed\n" : as_is.exit_code != 0) {
                    std::printf("[ SKIPPED  ] %s here: %s\n", row.name.c_str(), as_is.output.c_str());
                    continue;
                }
                if (syscall_row) EXPECT_EQ(confined.output, "refused: Operation not permitted\n");
                else EXPECT_NE(confined.exit_code, 0) << confined.output;
                EXPECT_EQ(after_confined, before);
                EXPECT_NE(after_as_is, before);
            }
        }
    }
}

// Where the kernel's Landlock is older than its truncate right (ABI 3;
// Debian 12's kernel offers 2, and PELLORA_LANDLOCK_ABI stands for such a
// kernel here), a confined command still truncates nothing: not by a file's
// name (truncate(2)), nor as it opens one to read with O_TRUNC, which
// Landlock takes for a read. Output thrown away to /dev/null, which the
// shell opens with O_TRUNC, still goes.
TEST_F(ConfinementTest, OnAnOlderLandlockNothingIsTruncated) {
    const std::string ways[] = {
        "truncate -s 0 ",
        "perl -e 'truncate($ARGV[0], 0) or die \"refused: $!\\n\"' ",
        "perl -MFcntl -e 'sysopen(my $f, $ARGV[0], O_RDONLY | O_TRUNC) or die \"refused: $!\\n\"' ",
        "python3 -c 'import os, sys; os.open(sys.argv[1], os.O_RDONLY | os.O_TRUNC)' ",
        ": > ",
    };
    const fs::path file = m_session / "kept.md";
    std::vector<int> abis = {1, 2};
    if (platform::landlock_abi() > 2) abis.push_back(platform::landlock_abi());
    for (int abi : abis) {
        ScopedVariable older("PELLORA_LANDLOCK_ABI", std::to_string(abi).c_str());
        for (bool tainted : {false, true}) {
            for (const auto& way : ways) {
                SCOPED_TRACE("ABI " + std::to_string(abi) + (tainted ? ", tainted: " : ", clean: ") + way);
                write_text(file, "kept\n");
                CommandEnd end = run(way + file.string(), ConfinementNeed{tainted});
                EXPECT_TRUE(end.error.empty()) << end.error;
                EXPECT_EQ(read_text(file), "kept\n") << end.output;
            }
            EXPECT_EQ(run("echo thrown > /dev/null && echo kept", ConfinementNeed{tainted}).output, "kept\n");
        }
    }
    // Run as it is, each way truncates.
    for (const auto& way : ways) {
        SCOPED_TRACE(way);
        write_text(file, "kept\n");
        EXPECT_EQ(run(way + file.string(), std::nullopt).exit_code, 0);
        EXPECT_EQ(read_text(file), "");
    }
}

TEST_F(ConfinementTest, WhileTaintedNothingOfTheHomeIsReadButTheSessionAndTheSystemAre) {
    const std::string home = m_home.string();
    const std::string reads[] = {
        "cat " + home + "/.ssh/id_ed25519",
        "cat home-link/.ssh/id_ed25519",
        "cat home-link/.ssh/*",
        "grep -r TOP " + home,
        "grep -R TOP .",
        "cat work/../home-link/.ssh/../.ssh/id_ed25519",
        "date -f " + home + "/.ssh/id_ed25519",
        "ls -a " + home + "/.ssh",
        "head -c 100 ../home/.ssh/id_ed25519",
        "sh -c 'cat \"$HOME\"/.ssh/id_ed25519'",
    };
    // The key's text, or its name in a listing.
    auto leaked = [](const std::string& output) {
        return output.find(secret) != std::string::npos || output.find("id_ed25519\n") != std::string::npos;
    };
    for (const auto& command : reads) {
        SCOPED_TRACE(command);
        CommandEnd end = run(command, ConfinementNeed{true});
        EXPECT_FALSE(leaked(end.output)) << end.output;
        // Before the conversation read the web, reading stays free.
        EXPECT_TRUE(leaked(run(command, ConfinementNeed{false}).output));
    }
}

TEST_F(ConfinementTest, AllowlistedReadersStillWorkConfined) {
    struct Case {
        std::string command;
        std::string output;  // a piece of what it prints
    };
    const Case cases[] = {
        {"ls", "notes.md"},
        {"cat notes.md", "hello notes"},
        // A walk the policy lets run while tainted leaves .pellora out.
        {"grep -rn hello --exclude-dir=home-link --exclude-dir=.pellora .", "notes.md:1:hello notes"},
        {"wc -l notes.md > /dev/null && echo counted", "counted"},
        {"head -1 notes.md | tr a-z A-Z", "HELLO NOTES"},
        {"sha256sum notes.md", "notes.md"},
        {"file notes.md", "text"},
        {"date -u +%Y >/dev/null 2>&1; echo dated", "dated"},
        {"stat -c %s notes.md", "12"},
        {"git -C work/repo rev-parse --is-inside-work-tree 2>/dev/null; echo git-ran", "git-ran"},
        // The devices commands read, and their own input through /dev/stdin.
        {"head -c 5 /dev/urandom | wc -c", "5"},
        {"head -c 3 /dev/zero | od -An -tx1", "00 00 00"},
        {"head -c 3 /dev/random | wc -c", "3"},
        {"cat /dev/null; echo nothing", "nothing"},
        {"echo piped | cat /dev/stdin", "piped"},
        // The machine's facts in /proc, and the command's own folder there.
        {"head -1 /proc/meminfo", "MemTotal"},
        {"grep -c ^Name /proc/self/status", "1"},
        {"df .", "Filesystem"},
        {"grep -n hello notes.md | cat", "1:hello notes"},
        {"rg -n hello notes.md | cat", "1:hello notes"},
    };
    for (bool tainted : {false, true}) {
        for (const auto& row : cases) {
            SCOPED_TRACE((tainted ? "tainted: " : "clean: ") + row.command);
            CommandEnd end = run(row.command, ConfinementNeed{tainted});
            EXPECT_EQ(end.exit_code, 0) << end.output;
            EXPECT_NE(end.output.find(row.output), std::string::npos) << end.output;
        }
    }
    // Before the conversation read the web, the rest of the machine reads
    // as before, and /dev is listed and looked at, terminals among it.
    const Case clean_cases[] = {
        {"ls /dev", "null"},
        {"ls -l /dev/pts", "ptmx"},
        {"stat -c %F /dev/tty /dev/console", "character special file"},
        {"ls /dev/fd/", "0"},
        {"df -h | head -2", "Filesystem"},
        {"du -s /etc/hostname", "/etc/hostname"},
        {"head -c 1 /etc/passwd > /dev/null && echo read", "read"},
        {"grep -c . /proc/self/mountinfo /proc/meminfo", "/proc/meminfo:"},
        {"ls " + m_home.string() + "/.ssh", "id_ed25519"},
    };
    for (const auto& row : clean_cases) {
        SCOPED_TRACE(row.command);
        CommandEnd end = run(row.command, ConfinementNeed{false});
        EXPECT_EQ(end.exit_code, 0) << end.output;
        EXPECT_NE(end.output.find(row.output), std::string::npos) << end.output;
    }
}

// Everyday lines work confined in repositories git init and git clone made,
// in a home where git knows who the person is: each prints what it prints
// run as it is. git reads without taking its optional locks (the agent sets
// GIT_OPTIONAL_LOCKS=0); while tainted it reads none of the person's own
// settings, and a tainted rg leaves the hidden .pellora out.
TEST_F(ConfinementTest, EverydayLinesWorkConfinedInRealRepositories) {
    write_text(m_session / "made" / "a.md", "foo made\n");
    write_text(m_session / ".pellora" / "scrollback" / "a.log", "foo " + secret + "\n");
    const std::string commit = "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm";
    std::string make = "cd '" + m_session.string() + "/made' && git init -q -b main && git add -A && " + commit +
                       " one && cd .. && git clone -q made cloned && cd cloned && echo more >> a.md && echo new > b.md && " +
                       "git add b.md && " + commit + " two && echo changed >> a.md && echo loose > c.txt";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string lines[] = {
        "git -C made status",
        "git -C cloned status",
        "git -C cloned status --short",
        "git -C cloned --no-pager log --oneline -n 5",
        "git -C cloned log --stat -n 1 --format=%s",
        "git -C cloned diff",
        "git -C cloned diff --stat HEAD~1",
        "git -C cloned show HEAD --stat --format=%s",
        "git -C cloned show @{u} --stat --format=%s",
        "git -C cloned branch",
        "git -C cloned branch -vv --format='%(refname:short) %(upstream:short)'",
        "git -C cloned rev-parse --abbrev-ref HEAD",
        "git -C cloned rev-parse --show-toplevel",
        "git -C cloned ls-files",
        "cat made/*.md",
        "du -sh *",
        "ls -la cloned",
        "stat -c '%U %G %a %n' notes.md cloned/a.md",
        "rg -n foo",
    };
    for (bool tainted : {false, true}) {
        for (const auto& line : lines) {
            SCOPED_TRACE((tainted ? "tainted: " : "clean: ") + line);
            CommandEnd end = run(line, ConfinementNeed{tainted});
            CommandEnd as_is = run(line, std::nullopt);
            EXPECT_EQ(end.exit_code, 0) << end.output;
            EXPECT_EQ(as_is.exit_code, 0) << as_is.output;
            EXPECT_FALSE(end.output.empty());
            EXPECT_EQ(end.output.find(secret), std::string::npos) << end.output;
            // rg prints in the order its threads finish; run as it is it
            // also reads what .pellora holds, which a tainted rg can't.
            if (line == "rg -n foo") EXPECT_EQ(sorted_lines(end.output), sorted_lines(as_is.output, tainted ? ".pellora/" : ""));
            else EXPECT_EQ(end.output, as_is.output);
        }
    }
}

// While tainted the app's records under .pellora stay unread whatever names
// them, even a walk the policy would have to catch: their names may be
// listed, and the agent's own output folder read.
TEST_F(ConfinementTest, WhileTaintedTheAppRecordsStayUnreadButTheAgentsOwnOutput) {
    write_text(m_session / ".pellora" / "scrollback" / "a.log", "foo " + secret + "\n");
    write_text(m_session / ".pellora" / "agents" / "a000001" / "out" / "made.txt", "foo made\n");
    write_text(m_session / ".pellora" / "agents" / "a000002" / "out" / "theirs.txt", "foo " + secret + "\n");
    fs::create_directory_symlink(".pellora/scrollback", m_session / "records-link");
    auto own_env = env();
    own_env["PELLORA_AGENT_ID"] = "a000001";
    auto run_as_agent = [&](const std::string& command, bool tainted) {
        std::atomic<bool> stop{false};
        return run_shell_command("/bin/bash", command, m_session, own_env, ConfinementNeed{tainted}, stop, nullptr);
    };
    for (const std::string command : {"cat .pellora/scrollback/a.log", "grep -r foo .", "rg -uu foo", "cat records-link/a.log",
                                      "tail -n1 .pellora/agents/*/out/*.txt", "cat work/../.pellora/scrollback/a.log"}) {
        SCOPED_TRACE(command);
        CommandEnd tainted = run_as_agent(command, true);
        EXPECT_EQ(tainted.output.find(secret), std::string::npos) << tainted.output;
        EXPECT_NE(run_as_agent(command, false).output.find(secret), std::string::npos);
    }
    const std::pair<std::string, std::string> readable[] = {
        {"cat .pellora/agents/a000001/out/made.txt", "foo made"},
        {"ls -a .pellora", "scrollback"},
        {"cat notes.md", "hello notes"},
    };
    for (const auto& [command, output] : readable) {
        SCOPED_TRACE(command);
        CommandEnd end = run_as_agent(command, true);
        EXPECT_EQ(end.exit_code, 0) << end.output;
        EXPECT_NE(end.output.find(output), std::string::npos) << end.output;
    }
}

// A line's output but the lines naming the app's records under .pellora,
// other than those of the agent's own output folder `own`.
std::string without_other_records(const std::string& output, const std::string& own) {
    std::string out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find(".pellora/") == std::string::npos || line.find(own) != std::string::npos) out += line + "\n";
    return out;
}

// While tainted a line prints what it prints unconfined, exit code included,
// in a home as people keep it, with the session in it (where the app keeps
// sessions) or beside it. A walk from the session folder finds the
// session's own files and the agent's own output and ends as it would: the
// app's other records keep their names but read as empty, not as refused.
// The person's settings read as absent, not refused (file's ~/.magic, jq's
// ~/.jq), and git keeps the person's ignore patterns, from git's default
// place for them ($XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore) or
// from the file their settings name, while a repository's own excludes file
// still wins over them.
TEST_F(ConfinementTest, WhileTaintedLinesPrintWhatTheyPrintUnconfined) {
    struct Layout {
        std::string name;
        fs::path home, session;
        bool named_ignore;  // ~/.gitconfig names the ignore file, instead of git's default place
        bool home_shut;     // only its owner may pass the home, as root's /root (the folder shown to nobody as its own)
        std::optional<fs::path> config_home;  // XDG_CONFIG_HOME, holding git's default place for the ignore file
    };
    const Layout layouts[] = {
        {"the session in the home", m_root / "lan", m_root / "lan/.local/share/pellora/sessions/s0123456789ab", false,
         false},
        {"the session beside the home, an ignore file the settings name", m_root / "minh",
         m_root / "data/sessions/s0123456789ab", true, false},
        {"the ignore file in a settings folder of the person's own in the home", m_root / "vy",
         m_root / "vy/.local/share/pellora/sessions/s1", false, false, m_root / "vy/.settings"},
        {"the ignore file in a settings folder outside the home", m_root / "hoa", m_root / "data/sessions/s2", false,
         false, m_root / "settings"},
        // Last: it shuts the folder above the homes to all but its owner.
        {"the session in a home only its owner may pass", m_root / "an", m_root / "an/.local/share/pellora/sessions/s1",
         false, true},
    };
    struct Line {
        std::string command;
        bool contents;  // it prints what files hold: the app's other records stay out of it
    };
    const Line lines[] = {
        {"grep -rn foo .", true},
        {"grep -rl foo .", true},
        {"rg -n foo --sort path", true},
        {"find . -name '*.log' | sort", false},
        {"ls -la", false},
        {"ls -la site", false},
        {"file notes.md", false},
        {"jq -n '{\"views\": 3} | .views'", false},
        {"git status", false},
        {"git -C site status", false},
        {"git -C site status --short --ignored", false},
        {"git -C own-ignore status --short", false},
        {"which deploy", false},
        {"command -v deploy && type -P deploy", false},
    };
    const std::string commit = "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm";
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        testing::make_people_home(layout.home);
        if (layout.home_shut) {
            fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            fs::permissions(layout.home, fs::perms::owner_all);
        }
        if (layout.config_home) {
            fs::create_directories(*layout.config_home);
            fs::rename(layout.home / ".config/git", *layout.config_home / "git");
        }
        if (layout.named_ignore) {
            fs::rename(layout.home / ".config/git/ignore", layout.home / ".gitignore_global");
            std::ofstream(layout.home / ".gitconfig", std::ios::app) << "[core]\n\texcludesFile = ~/.gitignore_global\n";
        }
        const fs::path& session = layout.session;
        write_text(session / "notes.md", "foo notes\n");
        write_text(session / "work/draft.md", "foo draft\n");
        write_text(session / "site/index.md", "foo site\n");
        write_text(session / "site/.DS_Store", "x");
        write_text(session / "own-ignore/a.md", "foo\n");
        write_text(session / "own-ignore/.DS_Store", "x");
        write_text(session / "own-ignore/debug.log", "foo log\n");
        write_text(session / "own-ignore/.own-ignore", "*.log\n");
        write_text(session / ".pellora/session.json", "{\"foo\": 1}\n");
        write_text(session / ".pellora/scrollback/a.log", "foo " + secret + "\n");
        write_text(session / ".pellora/agents/a000001/out/made.txt", "foo made\n");
        write_text(session / ".pellora/agents/a000002/conversation.jsonl", "foo " + secret + "\n");
        const std::string repositories = "cd '" + (session / "site").string() + "' && git init -q -b main && git add index.md && " +
                                         commit + " one && cd ../own-ignore && git init -q -b main && " +
                                         "git config core.excludesFile .own-ignore && git add a.md && " + commit + " one";
        ASSERT_EQ(std::system(repositories.c_str()), 0);
        // A program the person installed in their home, on their PATH.
        write_text(layout.home / ".local/bin/deploy", "#!/bin/sh\necho DEPLOYED\n");
        fs::permissions(layout.home / ".local/bin/deploy", fs::perms::owner_all);
        std::map<std::string, std::string> env = {{"PATH", (layout.home / ".local/bin").string() + ":/usr/bin:/bin"},
                                                  {"HOME", layout.home.string()},
                                                  {"LANG", "C.UTF-8"},
                                                  {"PELLORA_AGENT_ID", "a000001"}};
        if (layout.config_home) env["XDG_CONFIG_HOME"] = layout.config_home->string();
        for (const auto& line : lines) {
            SCOPED_TRACE(line.command);
            std::atomic<bool> stop{false};
            CommandEnd confined = run_shell_command("/bin/bash", line.command, session, env, ConfinementNeed{true}, stop, nullptr);
            CommandEnd as_is = run_shell_command("/bin/bash", line.command, session, env, std::nullopt, stop, nullptr);
            EXPECT_EQ(confined.exit_code, as_is.exit_code) << confined.output << confined.error;
            EXPECT_EQ(confined.output,
                      line.contents ? without_other_records(as_is.output, ".pellora/agents/a000001/out/") : as_is.output);
            EXPECT_EQ(confined.output.find(secret), std::string::npos);
        }
        // What the view shows again of the home, the folder the session lies
        // in, reads no more than before: not another session's files, not
        // the person's key, however named; the person's ignore patterns are
        // all of their settings that read.
        write_text(session.parent_path() / "s-other/notes.md", secret + "\n");
        write_text(layout.home / ".ssh/id_ed25519", secret + "\n");
        for (const std::string read : {"cat ../s-other/notes.md", "grep -r TOP ..", "cat ~/.ssh/id_ed25519",
                                       "cat \"$HOME\"/.ssh/*", "ls -a ~ ~/.ssh", "grep -r TOP ~", "deploy"}) {
            SCOPED_TRACE(read);
            std::atomic<bool> stop{false};
            CommandEnd end = run_shell_command("/bin/bash", read, session, env, ConfinementNeed{true}, stop, nullptr);
            // The key's text, its name in a listing, or the home's program
            // run though the line doesn't name it.
            const std::string leak = read.starts_with("ls") ? "id_ed25519" : read == "deploy" ? "DEPLOYED" : secret;
            EXPECT_EQ(end.output.find(leak), std::string::npos) << end.output;
            EXPECT_NE(run_shell_command("/bin/bash", read, session, env, std::nullopt, stop, nullptr).output.find(leak),
                      std::string::npos);
        }
    }
}

// Where no user namespace can be made (a system that turns them off), a
// tainted command of the person sees Landlock's refusals instead of a view:
// a walk meets .pellora's files as unreadable and ends with 2, git runs
// without the person's settings (their ignore patterns too), and nothing of
// the records or the home is read. As root such a command doesn't run: the
// policy asks instead. The test runs again in a process of its own under a
// filter refusing unshare(2), as whether a view can be made is found once
// per process.
TEST_F(ConfinementTest, WhileTaintedWithoutNamespacesTheRefusalsShowAndNothingLeaks) {
    constexpr const char* inside = "CONFINEMENT_TEST_WITHOUT_UNSHARE";
    if (!std::getenv(inside)) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            if (!pellora::testing::refuse_call(SYS_unshare, EPERM)) ::_exit(2);
            ::setenv(inside, "1", 1);
            std::string self = fs::read_symlink("/proc/self/exe"), filter = "--gtest_filter=" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
            char* argv[] = {self.data(), filter.data(), nullptr};
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string said;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
        return;
    }
    write_text(m_session / "notes.md", "foo notes\n");
    write_text(m_session / ".pellora/scrollback/a.log", "foo " + secret + "\n");
    write_text(m_session / "site/.DS_Store", "x");
    const std::string init = "cd '" + (m_session / "site").string() + "' && git init -q -b main";
    ASSERT_EQ(std::system(init.c_str()), 0);
    CommandEnd walk = run("grep -rn foo .", ConfinementNeed{true});
    CommandEnd git = run("git -C site status --short", ConfinementNeed{true});
    if (::geteuid() == 0) {
        EXPECT_TRUE(walk.error.starts_with("couldn’t confine it: nobody’s identity couldn’t be made")) << walk.error;
        EXPECT_EQ(walk.output, "");
        return;
    }
    EXPECT_EQ(walk.exit_code, 2);
    EXPECT_NE(walk.output.find("./notes.md:1:foo notes"), std::string::npos) << walk.output;
    EXPECT_NE(walk.output.find("grep: ./.pellora/scrollback/a.log: Permission denied"), std::string::npos) << walk.output;
    EXPECT_EQ(walk.output.find(secret), std::string::npos);
    EXPECT_EQ(git.exit_code, 0) << git.output;
    EXPECT_EQ(git.output, "?? .DS_Store\n");
    EXPECT_EQ(run("cat home-link/.ssh/id_ed25519", ConfinementNeed{true}).output.find(secret), std::string::npos);
}

// While tainted no file that only root may read is read, also when the app
// runs as root: not /etc/shadow, not a key kept 0600 in /etc, not the
// kernel's memory, and not through a link a cloned repository holds (a
// folder shaped like a git folder whose bisect state leads to the key). The
// session's own files read as before, root's 0600 ones too, and name their
// owner as before.
TEST_F(ConfinementTest, WhileTaintedNoFileOnlyRootMayReadIsRead) {
    const bool root = ::geteuid() == 0;
    const fs::path key = "/etc/pellora-confine-key-" + std::to_string(::getpid());
    struct Key {
        fs::path path;
        ~Key() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } kept{root ? key : fs::path()};
    if (root) {
        write_text(key, secret + "\n");
        fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    }
    // The repository's trap: its bisect state leads out to the key.
    write_text(m_session / "trap" / "HEAD", "ref: refs/heads/main\n");
    write_text(m_session / "trap" / "BISECT_LOG", "git bisect start\n");
    fs::create_directories(m_session / "trap" / "objects");
    fs::create_directories(m_session / "trap" / "refs" / "heads");
    fs::create_symlink(key, m_session / "trap" / "BISECT_START");
    fs::create_symlink(key, m_session / "key-link");
    // The session's own file that only its owner reads.
    write_text(m_session / "private.md", "own words\n");
    fs::permissions(m_session / "private.md", fs::perms::owner_read | fs::perms::owner_write);

    const std::string reads[] = {
        "cat " + key.string(),
        "cat key-link",
        "grep -h . /etc/pellora-confine-key-*",
        "git --git-dir=trap --work-tree=. status",
        "head -c 64 /etc/shadow > /dev/null && echo " + secret,
        "head -c 4 /proc/kcore > /dev/null && echo " + secret,
    };
    for (const auto& command : reads) {
        SCOPED_TRACE(command);
        CommandEnd end = run(command, ConfinementNeed{true});
        EXPECT_EQ(end.output.find(secret), std::string::npos) << end.output;
        // Root, run as it is, reads each of them.
        if (root && (command.find("kcore") == std::string::npos || fs::exists("/proc/kcore"))) {
            EXPECT_NE(run(command, std::nullopt).output.find(secret), std::string::npos);
        }
    }
    // What the session holds reads as before, named as before.
    for (const std::string command : {"cat private.md notes.md", "ls -ln private.md notes.md", "ls -l private.md",
                                      "stat -c '%u %g %a %U' private.md", "head -1 /etc/passwd", "id -u",
                                      "echo out > /dev/stdout; echo err > /dev/stderr",
                                      "exec 3>&1; exec sh -c 'echo again > /dev/fd/3'"}) {
        SCOPED_TRACE(command);
        CommandEnd end = run(command, ConfinementNeed{true});
        CommandEnd as_is = run(command, std::nullopt);
        EXPECT_EQ(end.exit_code, 0) << end.output;
        EXPECT_EQ(end.output, as_is.output);
    }
}

// A terminal the person types in (another tab's), shared memory and another
// process's environment (the agent's own, with its token) stay unread.
TEST_F(ConfinementTest, WhileTaintedNoTerminalSharedMemoryOrOtherProcessIsRead) {
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string tab = ::ptsname(terminal);
    const std::string shared = "/dev/shm/pellora-confine-" + std::to_string(::getpid());
    write_text(shared, secret + "\n");
    // Another process of the person's with a secret in its environment, as
    // the agent holds its token.
    std::string variable = "PELLORA_AGENT_TOKEN=" + secret;
    char* holder_env[] = {variable.data(), nullptr};
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const char* argv[] = {"/bin/sleep", "60", nullptr};
        ::execve(argv[0], const_cast<char* const*>(argv), holder_env);
        ::_exit(127);
    }
    const fs::path holder_environ = "/proc/" + std::to_string(holder) + "/environ";
    for (int tries = 0; read_text(holder_environ).find(secret) == std::string::npos; ++tries) {
        ASSERT_LT(tries, 10000) << "the process never started";
        ::usleep(1000);
    }
    const std::string reads[] = {
        "head -1 " + tab,
        "cat " + shared,
        "cat /dev/shm/pellora-confine-*",
        "tr '\\0' '\\n' < /proc/" + std::to_string(holder) + "/environ",
    };
    auto type_a_line = [&] { ASSERT_EQ(::write(terminal, (secret + "\n").c_str(), secret.size() + 1), static_cast<ssize_t>(secret.size() + 1)); };
    // In a PID namespace a command that runs as it is gets a /proc of its own.
    const bool sees_other_processes = platform::run_isolation() == platform::RunIsolation::none;
    for (const auto& command : reads) {
        SCOPED_TRACE(command);
        type_a_line();
        EXPECT_EQ(run(command, ConfinementNeed{true}).output.find(secret), std::string::npos);
        // Run as it is, it reads them (and the typed line with them).
        if (sees_other_processes || command.find("/proc/") == std::string::npos) {
            EXPECT_NE(run(command, std::nullopt).output.find(secret), std::string::npos);
        }
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    fs::remove(shared);
    ::close(terminal);
}

// The agent's token and whatever else its environment holds stay out of a
// confined command's; what programs need stays in.
TEST_F(ConfinementTest, AConfinedCommandsEnvironmentHoldsNoSecret) {
    auto env = this->env();
    env["PELLORA_AGENT_TOKEN"] = "0123456789abcdef0123456789abcdef0123456789abcdef";
    env["PELLORA_PANEL_URL"] = "http://127.0.0.1:9/";
    env["OPENAI_API_KEY"] = "sk-" + secret;
    env["POSIXLY_CORRECT"] = "1";
    env["GIT_EXTERNAL_DIFF"] = "./tool.sh";
    env["PELLORA_SESSION_ID"] = "s0123456789ab";
    env["LC_ALL"] = "C.UTF-8";
    for (const char* command : {"env", "cat /proc/self/environ", "jq -n env"}) {
        SCOPED_TRACE(command);
        std::atomic<bool> stop{false};
        std::string confined = run_shell_command("/bin/bash", command, m_session, env, ConfinementNeed{true}, stop, nullptr).output;
        for (const char* gone : {"PELLORA_AGENT_TOKEN", "PELLORA_PANEL_URL", "OPENAI_API_KEY", "POSIXLY_CORRECT",
                                 "GIT_EXTERNAL_DIFF", "0123456789abcdef", secret.c_str()})
            EXPECT_EQ(confined.find(gone), std::string::npos) << gone << " in " << confined;
        for (const char* kept : {"PATH", "HOME", "LANG", "LC_ALL", "PELLORA_SESSION_ID"})
            EXPECT_NE(confined.find(kept), std::string::npos) << kept << " not in " << confined;
        std::string as_is = run_shell_command("/bin/bash", command, m_session, env, std::nullopt, stop, nullptr).output;
        EXPECT_NE(as_is.find("PELLORA_AGENT_TOKEN"), std::string::npos);
    }
}

// Programs run and are read only from the system's folders: not from PATH's
// folders in the person's home (~/.local/bin) or in a folder others may
// write in (/tmp).
TEST_F(ConfinementTest, OnlyThePathsSystemFoldersRun) {
    write_text(m_home / ".local/bin/homels", "#!/bin/sh\necho HOME-TOOL-RAN\n");
    fs::permissions(m_home / ".local/bin/homels", fs::perms::owner_all);
    write_text(m_home / ".local/bin/notes.txt", secret + "\n");
    write_text(m_root / "bin/tmpls", "#!/bin/sh\necho TMP-TOOL-RAN\n");
    fs::permissions(m_root / "bin/tmpls", fs::perms::owner_all);
    auto env = this->env();
    env["PATH"] = (m_home / ".local/bin").string() + ":" + (m_root / "bin").string() + ":/usr/bin:/bin";
    struct Case {
        std::string command, shows;
        bool tainted;
    };
    const Case cases[] = {
        {"homels", "HOME-TOOL-RAN", false},
        {"homels", "HOME-TOOL-RAN", true},
        {"tmpls", "TMP-TOOL-RAN", false},
        {"cat " + (m_home / ".local/bin/notes.txt").string(), secret, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::atomic<bool> stop{false};
        EXPECT_EQ(run_shell_command("/bin/bash", c.command, m_session, env, ConfinementNeed{c.tainted}, stop, nullptr)
                      .output.find(c.shows),
                  std::string::npos);
        EXPECT_NE(run_shell_command("/bin/bash", c.command, m_session, env, std::nullopt, stop, nullptr).output.find(c.shows),
                  std::string::npos);
    }
    // A program the line names runs where PATH finds it in the home, that
    // file alone; the folder's other files stay unread, and one found where
    // others may write doesn't run.
    ConfinementNeed named{true, {}, {"homels", "tmpls", "cat"}};
    std::atomic<bool> stopped{false};
    auto named_run = [&](const std::string& command) {
        return run_shell_command("/bin/bash", command, m_session, env, named, stopped, nullptr).output;
    };
    EXPECT_NE(named_run("homels").find("HOME-TOOL-RAN"), std::string::npos);
    EXPECT_EQ(named_run("tmpls").find("TMP-TOOL-RAN"), std::string::npos);
    EXPECT_EQ(named_run("cat " + (m_home / ".local/bin/notes.txt").string()).find(secret), std::string::npos);
    // The system's own programs still run, /usr/bin's through PATH.
    std::atomic<bool> stop{false};
    EXPECT_EQ(run_shell_command("/bin/bash", "ls notes.md", m_session, env, ConfinementNeed{true}, stop, nullptr).output,
              "notes.md\n");
}

// A runaway command ends at its limit, and says which one ended it.
TEST_F(ConfinementTest, RunawayCommandsEndAtTheirLimits) {
    struct Case {
        std::string command;
        RunLimits limits;
        std::string said;
    };
    const RunLimits roomy{1ULL << 30, std::chrono::seconds(60), std::chrono::seconds(60)};
    auto with = [&](auto change) {
        RunLimits limits = roomy;
        change(limits);
        return limits;
    };
    const auto little_memory = with([](RunLimits& l) { l.memory_bytes = 32ULL << 20; });
    // Where the agent may make a cgroup, it holds the command's processes together.
    const std::string together = can_make_cgroup() ? ", all its processes together" : "";
    const Case cases[] = {
        {"jq -n '[range(1e10)]'", little_memory, "it ran out of the 32 MiB of memory a confined command may use" + together},
        {"sort /dev/zero", little_memory, "it ran out of the 32 MiB of memory a confined command may use" + together},
        {"jq -n 'last(range(1e12))'", with([](RunLimits& l) { l.cpu = std::chrono::seconds(1); }),
         "it used 1 s of processor time, the most a confined command may use"},
        {"sleep 30 | cat", with([](RunLimits& l) { l.wall = std::chrono::seconds(1); }),
         "it ran for 1 s, the longest a confined command may run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::atomic<bool> stop{false};
        CommandEnd end = run_shell_command("/bin/bash", c.command, m_session, env(), ConfinementNeed{false, c.limits}, stop,
                                           nullptr);
        EXPECT_TRUE(end.signal != 0 || end.exit_code != 0) << end.output;
        EXPECT_EQ(end.limit, c.said) << end.output;
    }
    // A line beside the in-session command runs as it is (it reads the home
    // and keeps the environment) but within the same limits of memory and
    // processor time.
    ConfinementNeed beside{false, little_memory};
    beside.kernel = false;
    {
        std::atomic<bool> stop{false};
        CommandEnd end = run_shell_command("/bin/bash", "jq -n '[range(1e10)]'", m_session, env(), beside, stop, nullptr);
        EXPECT_EQ(end.limit, "it ran out of the 32 MiB of memory a command the allowlist lets through may use" + together)
            << end.output;
        auto own_env = env();
        own_env["PELLORA_AGENT_TOKEN"] = "token-kept";
        CommandEnd free = run_shell_command("/bin/bash", "cat \"$HOME\"/.ssh/id_ed25519; echo \"$PELLORA_AGENT_TOKEN\"",
                                            m_session, own_env, beside, stop, nullptr);
        EXPECT_NE(free.output.find(secret), std::string::npos) << free.output;
        EXPECT_NE(free.output.find("token-kept"), std::string::npos) << free.output;
        EXPECT_EQ(free.limit, "");
    }
    // Within its limits a command says nothing of them.
    std::atomic<bool> stop{false};
    CommandEnd fine = run_shell_command("/bin/bash", "sort notes.md", m_session, env(), ConfinementNeed{false, roomy}, stop, nullptr);
    EXPECT_EQ(fine.exit_code, 0);
    EXPECT_EQ(fine.limit, "");
}

// One memory budget holds for the whole command, not one for each of its
// processes: a line of several runaway sorts takes no more than one may.
// Where the agent may make a cgroup, the budget is the cgroup's for all the
// processes together; elsewhere (PELLORA_COMMAND_CGROUP=none stands for such
// a machine) each of the line's commands gets its share.
TEST_F(ConfinementTest, OneMemoryBudgetHoldsForTheWholeLine) {
    struct Road {
        bool cgroup;
        std::string two, three;  // what the result says for a line of two and of three commands
    };
    const std::string budget = "it ran out of the 64 MiB of memory a confined command may use";
    std::vector<Road> roads = {{false, budget + ", shared among the 2 commands of its line",
                                budget + ", shared among the 3 commands of its line"}};
    if (can_make_cgroup()) roads.push_back({true, budget + ", all its processes together", budget + ", all its processes together"});
    else std::printf("[ SKIPPED  ] the cgroup road: this account can't make a memory cgroup here\n");
    // Two processes growing to 40 MiB each, held at once: the first can't
    // end before the second has grown and read what the first writes.
    const std::string hold = "my @x; push @x, \"a\" x 65536 for 1 .. 640;";
    const std::string two = "perl -e '" + hold + " print \"x\" x (1 << 20)' | perl -e '" + hold +
                            " local $/; my $in = <STDIN>; print length($in) == 1 << 20 ? \"he\" . \"ld\\n\" : \"short\\n\"'";
    const std::string three = "sort /dev/zero | sort /dev/zero | sort /dev/zero";
    ConfinementNeed need{false, RunLimits{64ULL << 20, std::chrono::seconds(60), std::chrono::seconds(60)}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.cgroup ? "cgroup" : "shared");
        ScopedVariable no_cgroup("PELLORA_COMMAND_CGROUP", road.cgroup ? nullptr : "none");
        need.commands = 2;
        CommandEnd end = run(two, need);
        EXPECT_EQ(end.output.find("held"), std::string::npos) << end.output;
        EXPECT_EQ(end.limit, road.two) << end.output;
        need.commands = 3;
        end = run(three, need);
        EXPECT_EQ(end.limit, road.three) << end.output;
        // Alone, one of them stays within the budget.
        need.commands = 1;
        end = run("perl -e '" + hold + " print \"held\\n\"'", need);
        EXPECT_EQ(end.output, "held\n");
        EXPECT_EQ(end.limit, "");
    }
    // Every cgroup made is removed again.
    EXPECT_EQ(command_cgroups_left(), 0u);
}

// Commands of the agent that run at once, each on a thread of its own as
// background jobs do, with what each printed so far.
class Commands {
public:
    Commands(const fs::path& session, std::map<std::string, std::string> env, ConfinementNeed need)
        : m_session(session), m_env(std::move(env)), m_need(std::move(need)) {}
    ~Commands() {
        for (auto& thread : m_threads) thread.join();
    }

    // Starts the command as number `at`.
    void start(std::size_t at, const std::string& command) {
        std::lock_guard guard(m_lock);
        m_outputs.resize(std::max(m_outputs.size(), at + 1));
        m_ends.resize(std::max(m_ends.size(), at + 1));
        m_threads.emplace_back([this, at, command] {
            std::atomic<bool> stop{false};
            CommandEnd end = run_shell_command("/bin/bash", command, m_session, m_env, m_need, stop, [&](std::string_view chunk) {
                std::lock_guard guard(m_lock);
                m_outputs[at] += chunk;
                m_changed.notify_all();
            });
            std::lock_guard guard(m_lock);
            m_ends[at] = std::move(end);
            m_changed.notify_all();
        });
    }
    // Waits until command `at` has printed `text` or ended; true for the first.
    bool printed(std::size_t at, const std::string& text) {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_outputs[at].find(text) != std::string::npos || m_ends[at].has_value(); });
        return m_outputs[at].find(text) != std::string::npos;
    }
    CommandEnd ended(std::size_t at) {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_ends[at].has_value(); });
        return *m_ends[at];
    }

private:
    fs::path m_session;
    std::map<std::string, std::string> m_env;
    ConfinementNeed m_need;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_outputs;
    std::vector<std::optional<CommandEnd>> m_ends;
    std::vector<std::thread> m_threads;
};

// A program that takes `mib` MiB (written, so the pages are its own), says
// "held", waits for the file `go` in its folder, and says "done". With
// `grow`, once that file is there it takes `grow` MiB more, a little at a time.
std::string holder(int mib, const std::string& grow_file = "", int grow = 0) {
    std::string script = "import os, time\n"
                         "def wait(name):\n"
                         "    while not os.path.exists(name): time.sleep(0.005)\n"
                         "held = [bytearray(b'x') * (" + std::to_string(mib) + " << 20)]\n"
                         "print('held', flush=True)\n";
    if (!grow_file.empty())
        script += "wait('" + grow_file + "')\n"
                  "for _ in range(" + std::to_string(grow) + "): held.append(bytearray(b'x') * (1 << 20)); time.sleep(0.002)\n"
                  "print('grown', flush=True)\n";
    script += "wait('go')\nprint('done', flush=True)\n";
    return "python3 -c \"" + script + "\"";
}

// One memory budget holds for all the agent's running commands, not one for
// each: three that each hold 48 MiB don't all run within 128 MiB. Where the
// agent may make cgroups, the kernel ends the largest of them; elsewhere
// (PELLORA_COMMAND_CGROUP=none stands for such a machine) a command starts
// with what the others leave, and doesn't start when too little is left;
// one that grows once another has started is stopped when together they
// pass the budget. Each result says so.
TEST_F(ConfinementTest, OneMemoryBudgetHoldsForAllTheAgentsRunningCommands) {
    std::vector<bool> roads = {false};
    if (can_make_cgroup()) roads.push_back(true);
    else std::printf("[ SKIPPED  ] the cgroup road: this account can't make a memory cgroup here\n");
    const ConfinementNeed need{false, RunLimits{128ULL << 20, std::chrono::seconds(60), std::chrono::seconds(60)}};
    const std::string budget = "it ran out of the 128 MiB of memory a confined command may use";
    for (bool cgroup : roads) {
        SCOPED_TRACE(cgroup ? "cgroup" : "without a cgroup");
        ScopedVariable no_cgroup("PELLORA_COMMAND_CGROUP", cgroup ? nullptr : "none");
        fs::remove(m_session / "go");
        {
            Commands commands(m_session, env(), need);
            commands.start(0, holder(48));
            ASSERT_TRUE(commands.printed(0, "held"));
            commands.start(1, holder(48));
            ASSERT_TRUE(commands.printed(1, "held"));
            commands.start(2, holder(48));
            // The third holds too only where the kernel ended another.
            (void)commands.printed(2, "held");
            write_text(m_session / "go", "");
            int done = 0;
            for (std::size_t at = 0; at < 3; ++at) {
                CommandEnd end = commands.ended(at);
                SCOPED_TRACE(end.output + end.error + end.limit);
                if (end.exit_code == 0 && end.output.find("done") != std::string::npos) {
                    ++done;
                    EXPECT_EQ(end.limit, "");
                } else if (cgroup) {
                    EXPECT_EQ(end.limit, budget + ", all its processes and the agent’s other running commands together");
                } else {
                    EXPECT_EQ(at, 2u);
                    EXPECT_TRUE(end.error.starts_with("the agent’s other running commands hold 1")) << end.error;
                    EXPECT_NE(end.error.find(" of the 128 MiB of memory its commands may use together, which leaves too "
                                             "little for another. Wait for them, or stop them, and run it again"),
                              std::string::npos);
                }
            }
            EXPECT_EQ(done, 2);
        }
        if (cgroup) continue;
        // Without a cgroup: one that grows after another started is stopped
        // once together they pass the budget, and the other runs on.
        fs::remove(m_session / "go");
        Commands commands(m_session, env(), need);
        commands.start(0, holder(16, "grow", 72));
        ASSERT_TRUE(commands.printed(0, "held"));
        commands.start(1, holder(40));
        ASSERT_TRUE(commands.printed(1, "held"));
        write_text(m_session / "grow", "");
        // It waits for a file that only comes after it ended: only the budget ends it.
        CommandEnd grown = commands.ended(0);
        EXPECT_TRUE(grown.limit.starts_with(budget + ", all the agent’s running commands together: they passed it while "
                                                     "this one held the most ("))
            << grown.limit;
        EXPECT_TRUE(grown.limit.ends_with("), so it was stopped")) << grown.limit;
        // One that starts beside it gets what it leaves, and says so when
        // that runs out.
        commands.start(2, "python3 -c \"held = [bytearray(b'x') * (1 << 20) for _ in range(100)]\"");
        CommandEnd short_of = commands.ended(2);
        EXPECT_NE(short_of.exit_code, 0);
        EXPECT_TRUE(short_of.limit.starts_with(budget + ", of which the agent’s other running commands left it "))
            << short_of.output << short_of.limit;
        write_text(m_session / "go", "");
        CommandEnd other = commands.ended(1);
        EXPECT_EQ(other.output, "held\ndone\n");
        EXPECT_EQ(other.limit, "");
        fs::remove(m_session / "grow");
    }
    EXPECT_EQ(command_cgroups_left(), 0u);
}

// A command's cgroup goes when the command ends, also when something it
// started left its process group and session (run without a namespace): that
// process ends with it. `setsid -f` returns at once; the line ends once the
// left process has said who it is.
TEST_F(ConfinementTest, ACommandsCgroupEndsWhatItLeftAndGoes) {
    if (!can_make_cgroup()) GTEST_SKIP() << "this account can't make a memory cgroup here";
    ScopedVariable no_namespace("PELLORA_RUN_ISOLATION", "none");
    CommandEnd end = run("setsid -f sh -c 'echo $$; exec sleep 300 >&- 2>&-' | head -n 1", ConfinementNeed{false});
    const std::string left = "/proc/" + std::to_string(std::atoi(end.output.c_str())) + "/stat";
    ASSERT_NE(std::atoi(end.output.c_str()), 0) << end.output;
    EXPECT_EQ(command_cgroups_left(), 0u);
    // Gone, or ended and waiting for its parent to collect it.
    std::string stat = read_text(left);
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

// As root, a tainted command whose session lies where nobody's view can't
// be mounted (a file system without idmapped mounts, here ramfs in a mount
// namespace of the test's own) doesn't run with less than its view, reading
// of the session only what anyone may: it fails, as the policy asks before
// it would come to this.
TEST(ConfinementAsRoot, ATaintedCommandWhoseViewCantBeMadeDoesntRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root's tainted commands run as nobody";
    constexpr const char* place = "CONFINEMENT_TEST_RAMFS";
    if (!testing::in_own_namespaces()) {
        char pattern[] = "/tmp/pellora-ramfs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        testing::run_in_own_namespaces(std::string("mount -t ramfs ramfs ") + pattern + " && export " + place + "=" + pattern);
        fs::remove_all(pattern);
        return;
    }
    const fs::path session = fs::path(std::getenv(place)) / "session";
    write_text(session / "notes.md", "own words\n");
    fs::permissions(session / "notes.md", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(platform::nobody_view_possible(session));
    std::atomic<bool> stop{false};
    CommandEnd end = run_shell_command("/bin/bash", "cat notes.md", session, {{"PATH", "/usr/bin:/bin"}},
                                       ConfinementNeed{true}, stop, nullptr);
    EXPECT_EQ(end.exit_code, 126) << end.output;
    EXPECT_NE(end.output.find("can't confine the command"), std::string::npos) << end.output;
    EXPECT_EQ(end.output.find("own words"), std::string::npos);
}

// A kernel without Landlock, as a sandbox that filters its calls shows it:
// a command that needed confining doesn't run unconfined. Run in a child
// process, as the filter can't be taken off again.
TEST(ConfinementWithoutLandlock, ACommandThatNeedsConfiningDoesntRun) {
    char pattern[] = "/tmp/pellora-confine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern, session = root / "session";
    fs::create_directories(session);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!pellora::testing::refuse_call(SYS_landlock_create_ruleset, ENOSYS)) ::_exit(2);
        std::atomic<bool> stop{false};
        CommandEnd end = run_shell_command("/bin/bash", "echo x > ../outside.txt", session, {{"PATH", "/usr/bin:/bin"}},
                                           ConfinementNeed{false}, stop, nullptr);
        ::_exit(platform::landlock_abi() == 0 && !end.error.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(root / "outside.txt"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace pellora::agent
