#include "tools/command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/processes/child_reaper.hpp"
#include "platform/processes/exec_strings.hpp"
#include "platform/processes/isolated_run.hpp"
#include "confinement/agent_memory.hpp"
#include "tools/fence_gate.hpp"
#include "tools/fence_wire.hpp"
#include "tools/fenced_line.hpp"
#include "tools/tool.hpp"

namespace pellora::agent {

namespace {

constexpr std::size_t kept_output = 64 * 1024;

std::mutex g_groups_lock;
std::set<pid_t> g_groups;  // commands in a process group of their own
std::map<pellora::platform::IsolatedRun*, std::string> g_runs;  // commands under pellora-init, with their lines

// The kernel's confinement for the command; nothing for a command that runs
// as it is, an error text where the kernel can't confine it.
std::expected<std::optional<Confinement>, std::string> confinement_for(const std::optional<ConfinementNeed>& need,
                                                                       const std::filesystem::path& folder,
                                                                       const std::map<std::string, std::string>& env) {
    if (!need || !need->kernel) return std::optional<Confinement>();
    return prepare_confinement(*need, folder, env);
}

// What the command's process does before its shell starts, with system
// calls alone (a child of a threaded program): its own session or group, input empty,
// both outputs on the pipe, its limits, the confinement and the session
// folder.
struct CommandChild {
    int output;
    const char* folder;
    const Confinement* confined;
    const RunLimits* limits;  // for a command held to limits
    // The process list of the cgroup that holds the whole command's memory,
    // or -1; without one, each process gets `memory_each` for its data.
    int cgroup = -1;
    std::uint64_t memory_each = 0;
    // Under the init: a session of its own, so that what the run leaves when
    // a process of it kills the init is told apart from this program's own
    // children. Otherwise its own process group.
    bool own_session = false;
    // The line's end of the gate to its fence's keeper, or -1: the shell holds
    // it at fence_wire::gate_fd and says who it is first.
    int gate = -1;
};

// Says why on the command's output and ends the child as a shell ends a
// command it can't run.
[[noreturn]] void fail_in_child(const char* why) {
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, why, std::strlen(why));
    ::_exit(126);
}

int prepare_command_child(void* opaque) {
    const auto* child = static_cast<const CommandChild*>(opaque);
    if (child->own_session) ::setsid();
    else ::setpgid(0, 0);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(child->output, STDOUT_FILENO);
    ::dup2(child->output, STDERR_FILENO);
    if (child->gate >= 0) {
        std::size_t size = 0;
        const char* hello = FenceGate::hello_bytes(size);
        if (::dup2(child->gate, fence_wire::gate_fd) < 0 || ::send(fence_wire::gate_fd, hello, size, MSG_NOSIGNAL) < 0)
            fail_in_child("pellora-agent: can't reach the keeper of the command's fence\n");
    }
    if (child->cgroup >= 0 && join_in_child(child->cgroup) != 0)
        fail_in_child("pellora-agent: can't hold the command to its memory budget\n");
    if (child->limits) {
        auto cpu = static_cast<rlim_t>(child->limits->cpu.count());
        rlimit processor{cpu, cpu + 5};
        if (::setrlimit(RLIMIT_CPU, &processor) != 0) fail_in_child("pellora-agent: can't limit the command\n");
        auto memory = static_cast<rlim_t>(child->memory_each);
        rlimit data{memory, memory};
        if (memory != 0 && ::setrlimit(RLIMIT_DATA, &data) != 0) fail_in_child("pellora-agent: can't limit the command\n");
    }
    if (child->confined) {
        if (child->confined->apply_in_child() != 0) fail_in_child("pellora-agent: can't confine the command\n");
        // Whatever this program has open (its line to the app, provider
        // connections) stays out of the command's reach, but for the gate.
        if (child->gate >= 0) {
            ::close_range(3, fence_wire::gate_fd - 1, 0);
            ::close_range(fence_wire::gate_fd + 1, ~0U, 0);
        } else {
            ::close_range(3, ~0U, 0);
        }
    }
    // Entered last: the confinement may have mounted the folder anew.
    if (::chdir(child->folder) != 0) fail_in_child("pellora-agent: can't enter the session folder\n");
    ::signal(SIGPIPE, SIG_DFL);
    return 0;
}

struct Started {
    pid_t pid = -1;  // the shell, or the init of its run
    std::unique_ptr<pellora::platform::IsolatedRun> run;
    std::string error;
};

// The command under pellora-init, in a PID namespace of its own where the
// machine offers one and otherwise as the init's descendants: whatever it
// starts, in the background, in a session of its own or double-forked, ends
// with its shell, with a stop and with this program. Only where the init is
// missing, in a process group of its own, as before.
Started start_command(const char* shell, char* const* argv, char* const* envp, CommandChild& child) {
    namespace platform = pellora::platform;
    Started started;
    static const std::optional<std::filesystem::path> init = platform::run_init_program();
    // What a process of a command leaves by killing its init comes here, to
    // be ended with the command, rather than to whoever is above.
    static const bool adopted = init && platform::adopt_orphans();
    (void)adopted;
    if (init) {
        // A confined command's Landlock rules name the system's /proc, so it keeps that one.
        child.own_session = true;
        platform::RunSpec spec{.program = shell, .argv = argv, .envp = envp, .prepare = prepare_command_child,
                               .context = &child, .fresh_proc = child.confined == nullptr};
        auto run = platform::start_isolated_run(spec, platform::run_isolation(), *init);
        if (run) {
            started.pid = (*run)->init_pid();
            started.run = std::move(*run);
            std::lock_guard guard(g_groups_lock);
            g_runs.emplace(started.run.get(), argv[2]);
            return started;
        }
        if (run.error().program) {
            started.error = run.error().error.message();
            return started;
        }
        child.own_session = false;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        started.error = std::strerror(errno);
        return started;
    }
    if (pid == 0) {
        (void)prepare_command_child(&child);
        ::execve(shell, argv, envp);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so the group exists before any kill
    started.pid = pid;
    std::lock_guard guard(g_groups_lock);
    g_groups.insert(pid);
    return started;
}

// Names on the error output (which the app's log takes in) each process of
// a command the kernel holds after a KILL: it ends once the kernel lets it go.
void report_held(const std::string& command, const std::vector<pellora::platform::StuckProcess>& held) {
    for (const auto& process : held)
        std::fprintf(stderr,
                     "pellora-agent: the command `%s`: %s (pid %d) didn't end when killed: the kernel holds it; it ends as "
                     "soon as the kernel lets it go\n",
                     command.c_str(), process.name.c_str(), static_cast<int>(process.pid));
}

std::string seconds_text(std::chrono::seconds time) {
    if (time.count() >= 60 && time.count() % 60 == 0) return std::to_string(time.count() / 60) + " minutes";
    return std::to_string(time.count()) + " s";
}

// Which limit ended a command held to limits, from how it ended, the most
// memory one of its processes held (`peak`, 0 when unknown) and its place in
// the agent's memory budget. Running out of a share of memory makes an
// allocation fail, and the program ends as it sees fit, so a failing command
// that grew past half its share is taken to have met it.
std::string limit_reached(const RunLimits& limits, bool confined, bool past_deadline, int status, std::uint64_t peak,
                          const MemoryPlace& memory, unsigned commands) {
    const std::string which = confined ? "a confined command" : "a command the allowlist lets through";
    if (past_deadline)
        return "it ran for " + seconds_text(limits.wall) + ", the longest " + which + " may run";
    bool cpu_signal = (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) ||
                      (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGXCPU);
    if (cpu_signal)
        return "it used " + seconds_text(limits.cpu) + " of processor time, the most " + which + " may use";
    std::string budget = "it ran out of the " + size_text(limits.memory_bytes) + " of memory " + which + " may use";
    if (memory.stopped_for_budget())
        return budget + ", all the agent’s running commands together: they passed it while this one held the most (" +
               size_text(memory.held_when_stopped()) + "), so it was stopped";
    if (memory.cgroup())
        return !memory.cgroup()->ran_out_of_memory() ? ""
               : memory.shared_with_others()          ? budget + ", all its processes and the agent’s other running commands together"
                                                      : budget + ", all its processes together";
    bool failed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    if (!failed || peak < memory.data_each() / 2) return {};
    if (memory.left_at_start() < limits.memory_bytes)
        budget += ", of which the agent’s other running commands left it " + size_text(memory.left_at_start());
    if (commands > 1) budget += ", shared among the " + std::to_string(commands) + " commands of its line";
    return budget;
}

}  // namespace

std::map<std::string, std::string> with_git_settings(std::map<std::string, std::string> env, bool allowlisted) {
    env["GIT_OPTIONAL_LOCKS"] = "0";
    long count = 0;
    if (auto found = env.find("GIT_CONFIG_COUNT"); found != env.end()) count = std::strtol(found->second.c_str(), nullptr, 10);
    if (count < 0) count = 0;
    std::vector<std::pair<const char*, const char*>> settings = {{"core.fsmonitor", "false"}, {"core.pager", "cat"}};
    if (allowlisted) settings.emplace_back("diff.ignoreSubmodules", "all");
    for (const auto& [key, value] : settings) {
        env["GIT_CONFIG_KEY_" + std::to_string(count)] = key;
        env["GIT_CONFIG_VALUE_" + std::to_string(count)] = value;
        ++count;
    }
    env["GIT_CONFIG_COUNT"] = std::to_string(count);
    return env;
}

CommandEnd run_shell_command(const std::string& shell, const std::string& command, const std::filesystem::path& folder,
                             const std::map<std::string, std::string>& env,
                             const std::optional<ConfinementNeed>& confine, const std::atomic<bool>& stop,
                             const std::function<void(std::string_view)>& output) {
    CommandEnd end;
    // Commands a person's rule lets out of the fence start through the pass
    // to its keeper; the fenced part may run that and its shell.
    std::optional<ConfinementNeed> need = confine;
    std::string line = command;
    const bool with_outside = confine && confine->kernel && !confine->outside.empty();
    if (with_outside) {
        auto pass = fence_pass_program();
        if (!pass) {
            end.error = "pellora-fence-pass isn’t beside this program, so what your rules let out of the kernel’s fence can’t run";
            return end;
        }
        need->own_programs = {shell, *pass};
        line = line_with_passes(command, confine->outside, *pass);
    }
    auto confinement = confinement_for(need, folder, env);
    if (!confinement) {
        end.error = "couldn’t confine it: " + confinement.error();
        return end;
    }
    const bool kernel = confine && confine->kernel;
    // Only what the allowlist let through is held to limits.
    const bool limited = confine.has_value();
    const auto given = with_git_settings(kernel ? (*confinement)->environment(env) : env, limited);
    auto envp = pellora::platform::environment_from(given);
    std::unique_ptr<FenceGate> gate;
    if (with_outside) {
        auto opened = FenceGate::open(confine->outside, with_git_settings(env, false), given);
        if (!opened) {
            end.error = opened.error();
            return end;
        }
        gate = std::move(*opened);
    }
    const RunLimits limits = limited ? confine->limits : RunLimits{};
    std::string shell_copy = shell, flag = "-c", command_copy = line;
    char* argv[] = {shell_copy.data(), flag.data(), command_copy.data(), nullptr};

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        end.error = std::strerror(errno);
        return end;
    }
    // One budget for all the agent's commands held to limits: a cgroup's
    // where this machine lets this program make them, else what the others
    // leave, shared among the line's commands.
    const unsigned commands = limited ? std::max(1u, confine->commands) : 1;
    std::unique_ptr<MemoryPlace> memory;
    if (limited) {
        auto place = MemoryPlace::take(limits.memory_bytes, commands);
        if (!place) {
            end.error = place.error();
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
            return end;
        }
        memory = std::move(*place);
    }
    const auto* cgroup = memory && memory->cgroup() ? &*memory->cgroup() : nullptr;
    CommandChild child{pipe_fds[1], folder.c_str(), confinement->has_value() ? &**confinement : nullptr,
                       limited ? &limits : nullptr, cgroup ? cgroup->join_descriptor() : -1,
                       memory && !cgroup ? memory->data_each() : 0};
    child.gate = gate ? gate->line_end() : -1;
    Started started = start_command(shell_copy.c_str(), argv, envp.data(), child);
    ::close(pipe_fds[1]);
    if (gate) gate->close_line_end();
    if (!started.error.empty()) {
        end.error = started.error;
        ::close(pipe_fds[0]);
        return end;
    }
    const pid_t pid = started.pid;
    if (memory) memory->started(pid);

    std::string head, tail;
    std::size_t total = 0;
    bool killed = false, past_deadline = false;
    std::optional<std::chrono::steady_clock::time_point> shell_ended;
    const auto deadline = std::chrono::steady_clock::now() + limits.wall;
    char buffer[16 * 1024];
    for (;;) {
        // What a rule lets out of the fence runs as long as it would unfenced.
        bool stopping = stop.load(),
             late = kernel && (!with_outside || confine->clock) && std::chrono::steady_clock::now() >= deadline;
        bool over = !killed && memory && memory->over_budget();
        if ((stopping || late || over) && !killed) {
            if (started.run) report_held(command, started.run->end_now());
            else ::kill(-pid, SIGKILL);
            killed = true;
            end.stopped = stopping;
            past_deadline = late && !stopping;
        }
        if (started.run && !shell_ended && started.run->first_status()) shell_ended = std::chrono::steady_clock::now();
        // The init ends the rest as the shell ends; what it can't (a process
        // of the run stopped or traced it, and so kept it from telling the
        // shell's end) is ended here.
        if (!killed && started.run &&
            (started.run->first_ended_untold() ||
             (shell_ended && std::chrono::steady_clock::now() >= *shell_ended + pellora::platform::init_margin))) {
            report_held(command, started.run->end_now());
            killed = true;
        }
        pollfd poll_fd{pipe_fds[0], POLLIN, 0};
        int ready = ::poll(&poll_fd, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        // Once the run is over, a process that still holds the output (one
        // the kernel holds) doesn't keep the command going.
        if (ready == 0 && started.run && shell_ended && (killed || started.run->wait_ended(std::chrono::milliseconds(0))))
            break;
        if (ready == 0) continue;
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        total += chunk.size();
        if (output) output(chunk);
        if (head.size() < kept_output / 2) {
            std::size_t take = std::min(chunk.size(), kept_output / 2 - head.size());
            head.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
        }
        tail.append(chunk);
        if (tail.size() > kept_output) tail.erase(0, tail.size() - kept_output / 2);
    }
    ::close(pipe_fds[0]);
    // What it let out ends with the line.
    if (gate) gate->end();
    int status = 0;
    std::uint64_t peak = 0;
    if (started.run) {
        // Its init ends the rest of the run as the shell ends; what it
        // can't end (stopped, or traced, by a process of the run) is ended
        // here.
        report_held(command, started.run->finish(std::chrono::milliseconds(0)));
        status = started.run->first_status().value_or(SIGKILL);
        peak = started.run->peak_bytes();
    } else {
        rusage usage{};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
        // What the shell left running in its group ends with it.
        ::kill(-pid, SIGKILL);
    }
    {
        std::lock_guard guard(g_groups_lock);
        g_groups.erase(pid);
        g_runs.erase(started.run.get());
    }
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    if (memory && !end.stopped) end.limit = limit_reached(limits, kernel, past_deadline, status, peak, *memory, commands);
    std::string whole = head + tail;
    end.output = total > head.size() + tail.size() ? cut_middle(head + "\n[… output left out …]\n" + tail, kept_output) : whole;
    return end;
}

void kill_running_commands() {
    std::lock_guard guard(g_groups_lock);
    for (pid_t group : g_groups) ::kill(-group, SIGKILL);
    // All at once: each end waits a moment for what it killed.
    std::vector<std::jthread> ending;
    for (auto& [run, line] : g_runs) ending.emplace_back([run, &line] { report_held(line, run->end_now()); });
}

}  // namespace pellora::agent
