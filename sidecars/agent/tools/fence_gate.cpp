#include "tools/fence_gate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/processes/exec_strings.hpp"
#include "platform/processes/executable_path.hpp"
#include "platform/processes/isolated_run.hpp"
#include "platform/processes/process_table.hpp"
#include "tools/fence_launch.hpp"
#include "tools/fence_wire.hpp"
#include "tools/fenced_line.hpp"

namespace fs = std::filesystem;

namespace pellora::agent {
namespace {

namespace wire = fence_wire;

// "hello" as the wire lays a text out, made before any child needs it: the
// shell says it with system calls alone.
constexpr char hello_message[] = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};

// What the command's process does before its program starts: a session of
// its own, the pass's input and outputs, folder and file mode mask.
struct OutsideChild {
    int fds[4];  // input, output, error output, folder
    mode_t mask;
    bool own_session;
};

int prepare_outside_child(void* opaque) {
    const auto* child = static_cast<const OutsideChild*>(opaque);
    if (child->own_session) ::setsid();
    else ::setpgid(0, 0);
    for (int fd = 0; fd < 3; ++fd)
        if (::dup2(child->fds[fd], fd) < 0) return errno;
    if (::fchdir(child->fds[3]) != 0) return errno;
    ::umask(child->mask);
    ::close_range(3, ~0U, 0);
    ::signal(SIGPIPE, SIG_DFL);
    return 0;
}

// Where the environment's PATH finds `name`, as bash looks.
std::optional<fs::path> find_program(const std::string& name, const std::map<std::string, std::string>& env) {
    auto path = env.find("PATH");
    if (path == env.end() || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string_view rest = path->second;
    for (;;) {
        auto colon = rest.find(':');
        fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
        struct stat info {};
        if (candidate.is_absolute() && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// The command's run, under pellora-init where it is there (as the agent's
// commands run), else in a process group of its own.
struct OutsideRun {
    std::unique_ptr<platform::IsolatedRun> run;
    pid_t group = -1;
    int error = 0;
};

OutsideRun start_outside(const fs::path& program, char* const* argv, char* const* envp, OutsideChild& child) {
    static const std::optional<fs::path> init = platform::run_init_program();
    OutsideRun started;
    if (init) {
        child.own_session = true;
        platform::RunSpec spec{.program = program.c_str(), .argv = argv, .envp = envp,
                               .prepare = prepare_outside_child, .context = &child};
        auto run = platform::start_isolated_run(spec, platform::run_isolation(), *init);
        if (run) {
            started.run = std::move(*run);
            return started;
        }
        if (run.error().program) {
            started.error = run.error().error.value();
            return started;
        }
    }
    child.own_session = false;
    pid_t pid = ::fork();
    if (pid == 0) {
        if (prepare_outside_child(&child) == 0) ::execve(program.c_str(), argv, envp);
        ::_exit(127);
    }
    if (pid < 0) started.error = errno;
    else ::setpgid(pid, pid);
    started.group = pid;
    return started;
}

// The waiting run's launcher, before its exec: a session of its own, the
// socket it takes its command at, and nothing else of this program's open.
int prepare_launcher(void* opaque) {
    const int handoff = *static_cast<const int*>(opaque);
    ::setsid();
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) return errno;
    for (int fd = 0; fd < 3; ++fd)
        if (::dup2(null_fd, fd) < 0) return errno;
    if (handoff == launch_fd) {
        if (::fcntl(handoff, F_SETFD, 0) != 0) return errno;
    } else if (::dup2(handoff, launch_fd) < 0) {
        return errno;
    }
    ::close_range(launch_fd + 1, ~0U, 0);
    return 0;
}

// A run under pellora-init whose launcher waits for the command, or
// nothing where it can't start: the command then starts as it comes.
// It sees the system's /proc, as the line's fenced commands do.
WaitingRun start_waiting(const fs::path& launcher) {
    static const std::optional<fs::path> init = platform::run_init_program();
    if (!init) return {};
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    std::string program = launcher.string(), name = "pellora-fence-pass", mode = "--launch";
    char* argv[] = {name.data(), mode.data(), nullptr};
    char* envp[] = {nullptr};
    platform::RunSpec spec{.program = program.c_str(), .argv = argv, .envp = envp, .prepare = prepare_launcher,
                           .context = &pair[1], .fresh_proc = false};
    auto run = platform::start_isolated_run(spec, platform::run_isolation(), *init);
    ::close(pair[1]);
    if (!run) {
        ::close(pair[0]);
        return {};
    }
    return {std::move(*run), pair[0]};
}

// Starts the command: handed to the run waiting for it where there is one,
// else started now.
OutsideRun launch(WaitingRun& waiting, const fs::path& program, std::vector<std::string> words,
                  const std::map<std::string, std::string>& env, mode_t mask, const std::vector<int>& fds) {
    if (waiting.run) {
        HandedCommand command{.mask = mask, .program = program.string(), .words = std::move(words)};
        for (const auto& [name, value] : env) command.environment.push_back(name + "=" + value);
        std::copy_n(fds.begin(), 4, command.fds.begin());
        const bool handed = hand_to_launcher(waiting.handoff, command);
        ::close(std::exchange(waiting.handoff, -1));
        OutsideRun started;
        if (handed) started.run = std::move(waiting.run);
        else started.error = ECHILD;
        return started;
    }
    auto envp = platform::environment_from(env);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    OutsideChild child{{fds[0], fds[1], fds[2], fds[3]}, mask, false};
    return start_outside(program, argv.data(), envp.data(), child);
}

// Whether the pass has gone (its end of the channel closed).
bool pass_gone(int channel) {
    pollfd ready{channel, POLLIN | POLLRDHUP, 0};
    return ::poll(&ready, 1, 0) > 0;
}

// Waits for the command's end; ends it at once where the pass has gone or
// the keeper ends. Its wait status (SIGKILL where it was ended).
int wait_for(OutsideRun& started, int channel, const std::atomic<bool>& ending) {
    for (;;) {
        bool cut = ending.load() || pass_gone(channel);
        if (started.run) {
            if (cut) (void)started.run->end_now();
            else started.run->wait_first(std::chrono::milliseconds(100));
            if (auto status = started.run->first_status(); status || cut || started.run->first_ended_untold()) {
                return status.value_or(SIGKILL);
            }
            continue;
        }
        if (cut) ::kill(-started.group, SIGKILL);
        int status = 0;
        pid_t done = ::waitpid(started.group, &status, cut ? 0 : WNOHANG);
        if (done == started.group) return status;
        pollfd ready{channel, POLLIN | POLLRDHUP, 0};
        (void)::poll(&ready, 1, 100);
    }
}

// What the command left ends with it, as the init ends a run: once the
// pass has its end, so that the line goes on meanwhile.
void end_rest(OutsideRun& started) {
    if (started.run) (void)started.run->finish(std::chrono::milliseconds(0));
    else ::kill(-started.group, SIGKILL);
}

}  // namespace

std::optional<fs::path> fence_pass_program() {
    static const std::optional<fs::path> found = [] () -> std::optional<fs::path> {
        auto self = platform::executable_path();
        if (!self) return std::nullopt;
        fs::path beside = self->parent_path() / "pellora-fence-pass";
        if (::access(beside.c_str(), X_OK) != 0) return std::nullopt;
        // Where it really is: the kernel names that file as a pass runs.
        std::error_code ec;
        fs::path real = fs::canonical(beside, ec);
        return ec ? std::nullopt : std::optional<fs::path>(real);
    }();
    return found;
}

const char* FenceGate::hello_bytes(std::size_t& size) {
    size = sizeof hello_message;
    return hello_message;
}

std::expected<std::unique_ptr<FenceGate>, std::string> FenceGate::open(std::vector<OutsideCommand> commands,
                                                                       std::map<std::string, std::string> unconfined,
                                                                       std::map<std::string, std::string> fenced) {
    std::unique_ptr<FenceGate> gate(new FenceGate());
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(gate->m_wake, O_CLOEXEC) != 0)
        return std::unexpected(std::string("can't make the keeper of its fence: ") + std::strerror(errno));
    gate->m_gate = pair[0];
    gate->m_line_end = pair[1];
    // The kernel names the sender of every message.
    int on = 1;
    if (::setsockopt(gate->m_gate, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return std::unexpected(std::string("can't make the keeper of its fence: ") + std::strerror(errno));
    gate->m_used.assign(commands.size(), false);
    gate->m_waiting.resize(commands.size());
    gate->m_commands = std::move(commands);
    gate->m_unconfined = std::move(unconfined);
    gate->m_fenced = std::move(fenced);
    gate->m_server = std::jthread([raw = gate.get()] { raw->serve(); });
    return gate;
}

FenceGate::~FenceGate() {
    end();
    for (int fd : {m_gate, m_line_end, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

void FenceGate::close_line_end() {
    if (m_line_end >= 0) ::close(m_line_end);
    m_line_end = -1;
}

void FenceGate::end() {
    if (m_ending.exchange(true)) return;
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
    if (m_server.joinable()) m_server.join();
    std::vector<std::jthread> handlers;
    {
        std::lock_guard guard(m_lock);
        for (int channel : m_channels) ::shutdown(channel, SHUT_RDWR);
        handlers.swap(m_handlers);
    }
    for (auto& handler : handlers) handler.join();
    // Runs the line never reached: their launchers end as their socket
    // closes, and the runs with them.
    for (WaitingRun& waiting : m_waiting)
        if (waiting.handoff >= 0) ::close(std::exchange(waiting.handoff, -1));
    for (WaitingRun& waiting : m_waiting)
        if (waiting.run) (void)waiting.run->finish(std::chrono::milliseconds(0));
    m_waiting.clear();
}

bool FenceGate::from_the_shell(pid_t sender) const {
    const pid_t shell = m_shell.load();
    if (shell <= 0 || sender <= 0) return false;
    // The pass itself, as bash starts it (and only bash names its words).
    std::error_code ec;
    auto program = fence_pass_program();
    fs::path running = fs::read_symlink("/proc/" + std::to_string(sender) + "/exe", ec);
    if (ec || !program || running != *program) return false;
    if (sender == shell) return true;
    auto process = platform::read_process(sender);
    return process && process->ppid == shell;
}

void FenceGate::start_waiting_runs() {
    if (auto launcher = fence_pass_program())
        for (std::size_t i = 0; i < m_commands.size() && !m_ending.load(); ++i) m_waiting[i] = start_waiting(*launcher);
}

void FenceGate::serve() {
    for (;;) {
        pollfd ready[2] = {{m_gate, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready[1].revents != 0) return;
        char buffer[64];
        std::vector<int> fds;
        pid_t sender = -1;
        ssize_t got = wire::receive_with_fds(m_gate, buffer, sizeof buffer, fds, &sender);
        if (got == 0) return;  // no process of the line holds the gate any more
        if (got < 0) continue;
        wire::Reader reader(std::string_view(buffer, static_cast<std::size_t>(got)));
        auto kind = reader.text();
        // The first word is the shell's own, said before it runs anything.
        if (kind == "hello" && fds.empty() && m_shell.load() < 0) {
            m_shell = sender;
            // Each outside command's run starts now, while the line's shell
            // starts, rather than when the shell reaches the command; not
            // before, as runs start one at a time and the line's own comes
            // first.
            start_waiting_runs();
            continue;
        }
        auto index = reader.number();
        if (kind == "pass" && fds.size() == 1 && index && *index < m_commands.size() && !m_used[*index] &&
            from_the_shell(sender)) {
            m_used[*index] = true;
            std::lock_guard guard(m_lock);
            m_channels.push_back(fds[0]);
            m_handlers.emplace_back([this, at = *index, channel = fds[0]] { handle(at, channel); });
            continue;
        }
        for (int fd : fds) ::close(fd);
    }
}

void FenceGate::handle(std::size_t index, int channel) {
    std::vector<int> fds;
    std::uint32_t size = 0;
    auto answer = [&](int status) {
        (void)wire::write_all(channel, std::string_view(reinterpret_cast<const char*>(&status), sizeof status));
    };
    std::string bytes;
    if (wire::receive_with_fds(channel, &size, sizeof size, fds) == sizeof size && fds.size() == 4 &&
        size <= wire::most_bytes) {
        bytes.resize(size);
        if (!wire::read_exact(channel, bytes.data(), bytes.size())) bytes.clear();
    }
    wire::Reader reader(bytes);
    auto mask = reader.number();
    std::vector<std::string> words;
    for (std::uint32_t count = reader.number().value_or(0); count > 0; --count) {
        auto word = reader.text();
        if (!word) break;
        words.push_back(std::move(*word));
    }
    std::map<std::string, std::string> handed;
    for (std::uint32_t count = reader.number().value_or(0); count > 0; --count) {
        auto entry = reader.text();
        if (!entry) break;
        auto eq = entry->find('=');
        if (eq != std::string::npos) handed.emplace(entry->substr(0, eq), entry->substr(eq + 1));
    }
    const OutsideCommand& vouched = m_commands[index];
    const std::string name = words.empty() ? std::string("the command") : words.front();
    auto refuse = [&](const std::string& why, int code) {
        if (fds.size() == 4) (void)wire::write_all(fds[2], "pellora-agent: " + why + "\n");
        answer(code << 8);
    };
    if (!mask || fds.size() != 4 || words.empty()) {
        answer(126 << 8);
    } else if (!words_as_vouched(vouched, words)) {
        refuse(name + " didn’t run outside the kernel’s fence: bash made other words of it than those your rule was "
                      "judged for (a pattern matched other names, or one that reads as an option); run it on a line "
                      "of its own.",
               126);
    } else if (auto device = vouched.allowlisted ? names_device(fds[3], words) : std::nullopt) {
        refuse(name + " didn’t run: " + *device +
                   " leads to a terminal or console, which no rule opens to a command of the allowlist.",
               126);
    } else {
        std::map<std::string, std::string> env = outside_environment(m_unconfined, m_fenced, handed);
        auto program = find_program(words.front(), env);
        if (!program) {
            refuse(name + ": command not found", 127);
        } else {
            env["_"] = program->string();
            OutsideRun started = launch(m_waiting[index], *program, words, env, static_cast<mode_t>(*mask), fds);
            if (started.error != 0 || (!started.run && started.group < 0))
                refuse(name + ": " + std::strerror(started.error ? started.error : ECHILD), 126);
            else {
                answer(wait_for(started, channel, m_ending));
                end_rest(started);
            }
        }
    }
    for (int fd : fds) ::close(fd);
    std::lock_guard guard(m_lock);
    std::erase(m_channels, channel);
    ::close(channel);
}

}  // namespace pellora::agent
