// A run in a PID namespace of its own under pellora-init: whatever it starts
// (in the background, in a session of its own, with an emptied environment,
// double-forked with its descriptors closed, or holding another terminal)
// ends when its first program ends, when it is stopped and when it is
// killed; and inside it the terminal, ids, /proc and exit status are what a
// program expects.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processes/isolated_run.hpp"
#include "platform/processes/pty.hpp"

using namespace pellora::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path init_program = fs::path(PELLORA_BINARY_DIR) / "src" / "pellora-init";

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A /proc file's text; empty once the process has gone (reading a file of
// a process that ended meanwhile fails).
std::string proc_text(const fs::path& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The running processes (not zombies) whose command line is exactly `sleep <tag>`.
std::vector<pid_t> sleepers(const std::string& tag) {
    std::vector<pid_t> found;
    const std::string wanted = "sleep" + std::string(1, '\0') + tag + std::string(1, '\0');
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (proc_text(entry.path() / "cmdline") != wanted) continue;
        const std::string stat = proc_text(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') found.push_back(std::stoi(name));
    }
    return found;
}

// Everything a run prints until it ends, read from its terminal.
std::string read_all(Pty& pty) {
    std::string out;
    char buffer[512];
    for (;;) {
        auto got = pty.read(buffer, sizeof buffer);
        if (!got || *got == 0) return out;
        out.append(buffer, *got);
    }
}

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellora-run-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

class IsolatedRunTest : public ::testing::TestWithParam<RunIsolation> {
protected:
    void SetUp() override {
        if (!can_isolate(GetParam())) GTEST_SKIP() << "this machine can't make " << describe(GetParam());
        ASSERT_EQ(::access(init_program.c_str(), X_OK), 0) << init_program;
    }

    std::shared_ptr<Pty> start(const std::string& script, std::chrono::milliseconds grace = 3s) {
        auto pty = Pty::spawn({.program = "/bin/bash",
                               .args = {"--norc", "--noprofile", "-c", script},
                               .env = {"PATH=/usr/bin:/bin", "MARK=run"},
                               .cwd = folder.path,
                               .isolation = GetParam(),
                               .init = init_program,
                               .grace = grace});
        EXPECT_TRUE(pty.has_value()) << pty.error().message();
        if (!pty) return nullptr;
        EXPECT_NE((*pty)->isolated(), nullptr);
        return *pty;
    }

    TempFolder folder;
};

// The ways a process leaves its shell's family, each with its own `sleep` tag;
// the last one takes another terminal as its input.
std::string escapes(const std::string& tag, const std::string& other_terminal) {
    return "sleep " + tag + " & setsid sleep " + tag + " & (sleep " + tag + " &); env -i /usr/bin/setsid sleep " + tag +
           " & /usr/bin/python3 -c 'import os\n"
           "if os.fork() == 0:\n"
           "    os.setsid()\n"
           "    if os.fork() == 0:\n"
           "        os.closerange(0, 1024)\n"
           "        os.execv(\"/bin/sleep\", [\"sleep\", \"" + tag + "\"])\n"
           "    os._exit(0)\n"
           "os.wait()'; env -i /usr/bin/setsid /bin/sh -c 'exec sleep " + tag + " < " + other_terminal +
           "' & until [ \"$(ps -C sleep --no-headers | wc -l)\" -ge 6 ]; do sleep 0.01; done";
}

TEST_P(IsolatedRunTest, NothingTheRunStartedOutlivesItsEndItsStopOrItsKill) {
    // Another tab: a terminal outside the run that an escaped process takes as its input.
    auto other = Pty::spawn({.program = "/bin/sleep", .args = {"600"}, .env = {}, .cwd = "/"});
    ASSERT_TRUE(other.has_value());
    const std::string other_terminal = fs::read_symlink("/proc/" + std::to_string((*other)->pid()) + "/fd/0");
    ASSERT_TRUE(other_terminal.starts_with("/dev/pts/")) << other_terminal;

    struct Case {
        const char* how;
        const char* then;  // what the first program does once everything started
        void (*end)(IsolatedRun&);
    } cases[] = {
        {"its first program ends", "exit 3", [](IsolatedRun&) {}},
        // Deaf to the hang-up: it goes with the rest once the grace is over.
        {"it is stopped", "trap '' HUP TERM; sleep 600", [](IsolatedRun& run) { run.hang_up(); }},
        {"it is killed", "sleep 600", [](IsolatedRun& run) { run.kill_all(); }},
    };
    int number = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.how);
        const std::string tag = "7" + std::to_string(static_cast<int>(GetParam())) + std::to_string(++number) + "1.25";
        // It goes on once the test has seen everything it started.
        auto pty = start(escapes(tag, other_terminal) + "; read -r go; " + each.then, 300ms);
        ASSERT_TRUE(pty);
        ASSERT_TRUE(eventually([&] { return sleepers(tag).size() == 6; })) << sleepers(tag).size();
        ASSERT_TRUE(pty->write_all("go\r"));
        each.end(*pty->isolated());
        EXPECT_TRUE(eventually([&] { return pty->try_wait().has_value(); }));
        EXPECT_TRUE(eventually([&] { return sleepers(tag).empty(); })) << sleepers(tag).size() << " left";
        EXPECT_TRUE(pty->isolated()->wait_ended(10s));
    }
    EXPECT_FALSE((*other)->try_wait().has_value()) << "the other terminal's program is not the run's";
    ::kill((*other)->pid(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return (*other)->try_wait().has_value(); }));
}

TEST_P(IsolatedRunTest, TheFirstProgramsEndIsToldAsItsOwn) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
    } cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 42", 42, std::nullopt},
        {"kill -TERM $$", std::nullopt, SIGTERM},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.script);
        auto pty = start(each.script);
        ASSERT_TRUE(pty);
        (void)read_all(*pty);
        std::optional<ChildExit> exit;
        ASSERT_TRUE(eventually([&] { return (exit = pty->try_wait()).has_value(); }));
        EXPECT_EQ(exit->code, each.code);
        EXPECT_EQ(exit->signal, each.signal);
        EXPECT_TRUE(pty->isolated()->wait_ended(5s));
    }
}

TEST_P(IsolatedRunTest, InsideTheRunTheTerminalIdsAndProcessTableAreTheRunsOwn) {
    auto pty = start(
        "read -r pid name state ppid group session tty rest < /proc/$$/stat; echo \"self $$ $group $session\"; "
        "tty; id -u; id -g; touch made; sleep 30 & echo \"seen $(cd /proc && echo [0-9]*) seen\"; kill %1; wait");
    ASSERT_TRUE(pty);
    const std::string out = read_all(*pty);
    // The program leads its own session on the terminal, as pid 2 under the init.
    EXPECT_NE(out.find("self 2 2 2\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n" + std::to_string(::geteuid()) + "\r\n" + std::to_string(::getegid()) + "\r\n"),
              std::string::npos)
        << out;
    // Its /proc shows the init, the shell, its job and the subshell that
    // looks: nothing of the system's.
    auto seen = out.substr(out.find("seen "));
    seen = seen.substr(5, seen.find(" seen") - 5);
    EXPECT_TRUE(seen.starts_with("1 2 ")) << seen;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ' '), 3) << seen;
    struct stat made {};
    ASSERT_EQ(::stat((folder.path / "made").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, ::geteuid());
    EXPECT_EQ(made.st_gid, ::getegid());
    EXPECT_TRUE(eventually([&] { return pty->try_wait().has_value(); }));
}

TEST_P(IsolatedRunTest, AProgramThatCantStartFailsWithTheSystemsReasonAndLeavesNoChild) {
    auto pty = Pty::spawn({.program = folder.path / "missing", .env = {}, .cwd = "/", .isolation = GetParam(), .init = init_program});
    ASSERT_FALSE(pty.has_value());
    EXPECT_EQ(pty.error().value(), ENOENT);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(Namespaces, IsolatedRunTest,
                         ::testing::Values(RunIsolation::pid_namespace, RunIsolation::user_namespace),
                         [](const auto& info) {
                             return info.param == RunIsolation::pid_namespace ? "PidNamespace" : "UserNamespace";
                         });

}  // namespace

namespace {

// The user-namespace cases above once more as a person's account runs them:
// without root, where only a user namespace can hold the run's PID namespace.
TEST(IsolatedRunWithoutRoot, APersonsRunsEndWholeAndKeepTheirIds) {
    if (::geteuid() != 0) GTEST_SKIP() << "already without root: the cases above are a person's";
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (std::system((as_nobody + "test -x " + self + " -a -x " + init_program.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "setpriv is missing or an unprivileged account can't reach this build";
    TempFolder folder;
    const fs::path log = folder.path / "log";
    int status = std::system((as_nobody + self + " --gtest_filter='Namespaces/*UserNamespace' >" + log.string() + " 2>&1").c_str());
    EXPECT_EQ(status, 0) << std::ifstream(log).rdbuf();
    if (proc_text(log).find("SKIPPED") != std::string::npos) GTEST_SKIP() << "user namespaces are off for accounts here";
}

}  // namespace
