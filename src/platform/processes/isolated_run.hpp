#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/processes/family_end.hpp"

namespace pellora::platform {

// How a run keeps everything it started, so that all of it ends with the
// run however it left its session, parent or terminal: the run starts
// under our init (pellora-init), in a PID namespace of its own whose end
// makes the kernel kill every process left in it, or, without a namespace,
// with the init as a child subreaper that inherits every orphan of the run
// and ends exactly its own descendants (run_init/run_family.hpp), the run
// perhaps in a cgroup of its own as well, which the kernel kills whole at
// once (run_cgroup.hpp). A PID namespace takes CAP_SYS_ADMIN (root: a PID
// namespace alone) or an unprivileged user namespace (a person's account:
// the run's uid and gid mapped to themselves, so files stay theirs, but
// set-user-id programs gain nothing in it); a cgroup takes a part of the v2
// hierarchy delegated to the person; `none` needs no privilege. The last
// two keep set-user-id programs working. Where the init program is missing,
// runs start as before and their families are found by scanning
// (sessions/terminals/agent_family).
enum class RunIsolation { none, pid_namespace, user_namespace, cgroup };

// The most this machine offers, found once by making a namespace or a
// cgroup the way a run does. Development and test builds take
// PELLORA_RUN_ISOLATION ("none", "cgroup", "pid", "user") over it, read at
// every call.
[[nodiscard]] RunIsolation run_isolation();
// The same, short of a user namespace: for runs whose set-user-id programs
// must keep their rights (the person's own shell).
[[nodiscard]] RunIsolation run_isolation_keeping_set_user_id();
// Whether runs of this kind can be made here now (always `none`).
[[nodiscard]] bool can_isolate(RunIsolation isolation);
// What keeps a run of this kind whole, in a person's words.
[[nodiscard]] std::string_view describe(RunIsolation isolation);

// How long the init is given beyond its grace to end its run before the run
// is ended without it.
inline constexpr std::chrono::milliseconds init_margin{500};

// Half the machine's process table (pid_max, or threads-max when lower):
// the most processes a run's cgroup may hold where the pids controller is
// handed down to it, and, in a run without a namespace, the most the
// person's own may number while the run forks (RLIMIT_NPROC, which counts
// them all and holds no one as root). A run whose init is kept stopped
// keeps what ends unreaped, and would otherwise fill the table.
[[nodiscard]] std::uint64_t run_process_limit();

// The init program beside this process's executable, when it is there.
// Development and test builds take the one PELLORA_RUN_INIT names instead
// when it is set (a test program with none beside it).
[[nodiscard]] std::optional<std::filesystem::path> run_init_program();

// What to start as a run's first program. Everything is built before the
// start: the child runs in this process's memory until its exec.
struct RunSpec {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // Runs in the first program's process before its exec, with system
    // calls alone; answers 0 or the errno of what failed.
    int (*prepare)(void* context) = nullptr;
    void* context = nullptr;
    // How long what is left of the run gets between TERM and its end.
    std::chrono::milliseconds grace{0};
    // In a namespace, a fresh /proc, so that ps and /proc inside show the
    // run's own pids; a run without one has no mount namespace of its own.
    bool fresh_proc = true;
};

// One run under our init. The init is this process's child until
// wait_ended has reaped it; until then its pid names it for sure. The run
// ends with this process too, however it ends: in a namespace the kernel
// kills the init as this process ends, whatever state a process of the run
// left it in; without one, the init takes the close of the status pipe's
// reading end, which only this process holds, as the end.
//
// The init ends the run when asked, but the run's end never waits for its
// consent: a process of the run may stop or trace it, move it into the
// run's cgroup or kill it. end_now ends the run without it.
class IsolatedRun {
public:
    // `cgroup`: the run's cgroup folder, or empty; `first`: the pid of the
    // run's first program (the init's child), or -1 when unknown.
    IsolatedRun(pid_t init, int status_fd, RunIsolation isolation, std::string cgroup, pid_t first = -1);
    IsolatedRun(const IsolatedRun&) = delete;
    IsolatedRun& operator=(const IsolatedRun&) = delete;
    // Ends the run if it still runs, and reaps the init; waits a bounded time.
    ~IsolatedRun();

    [[nodiscard]] pid_t init_pid() const { return m_init; }
    // The run's first program as this process's pids name it, or -1 when
    // unknown; it names that program only until its end is told.
    [[nodiscard]] pid_t first_pid() const { return m_first; }
    // The run's cgroup folder, or "" for a run without one.
    [[nodiscard]] const std::string& cgroup() const { return m_cgroup; }
    // The first program's wait status once it has ended (without waiting);
    // a run whose init ended without telling counts as killed.
    [[nodiscard]] std::optional<int> first_status();
    // Returns once the first program has ended or the time is up.
    void wait_first(std::chrono::milliseconds limit);
    // Whether the first program ended `init_margin` ago or more and the
    // init, which should have told it at once, has not: a process of the
    // run keeps the init from it (stopped or traced it). The run is then
    // to be ended now.
    [[nodiscard]] bool first_ended_untold();
    // Asks the init for a stop: HUP and TERM to every process of the run;
    // what is left after the grace is killed.
    void hang_up() const;
    // The same with TERM alone, for a run that is no terminal's.
    void terminate() const;
    // Asks the init to kill the first program at once; the rest gets its grace.
    void kill_first() const;
    // Ends every process of the run now, without its init: in a namespace by
    // killing the init (the kernel then kills the namespace); without one by
    // stopping the init and every process that descends from it (while it
    // lives, every process of the run does, whatever cgroup it moved to;
    // family_halt.hpp), then killing the run's cgroup, all it stopped and
    // the init; the cgroup goes with the cgroups made below it. Waits up to
    // `limit` for what it killed; answers what the kernel held then.
    std::vector<StuckProcess> end_now(std::chrono::milliseconds limit = std::chrono::seconds(1));
    // The end of a run whose first program has ended or whose stop began:
    // the init gets the grace (and `init_margin`) to end the rest, then the
    // run is ended now. Answers what could not be ended (nothing more after
    // an end_now).
    std::vector<StuckProcess> finish(std::chrono::milliseconds grace);
    // Waits up to `limit` for the init to end, and reaps it: true once it
    // has. A cgroup of the run goes with it. An init that something other
    // than this object killed may have left processes that moved out of the
    // run's cgroup: handed to this process as orphans, they are ended too.
    bool wait_ended(std::chrono::milliseconds limit);
    [[nodiscard]] bool ended() const { return m_reaped.load(); }
    // Once ended: the most memory one process of the run held, in bytes
    // (the init's own count takes in every process it or they reaped).
    [[nodiscard]] std::uint64_t peak_bytes() const { return m_peak_bytes; }

private:
    void signal_init(int number) const;
    void remove_own_cgroup();
    [[nodiscard]] bool init_held() const;
    // Once the init has gone without ending the run: what is in the run's
    // cgroup, and the processes that had moved out of it, handed to this
    // process as the init ended.
    std::vector<StuckProcess> end_what_the_init_left(std::chrono::milliseconds limit);

    pid_t m_init;
    int m_status_fd;
    int m_pidfd = -1;
    int m_first_pidfd = -1;
    pid_t m_first = -1;
    std::optional<std::chrono::steady_clock::time_point> m_first_ended_at;
    std::uint64_t m_init_start = 0;
    RunIsolation m_isolation;
    std::string m_cgroup;
    std::optional<int> m_first_status;
    std::uint64_t m_peak_bytes = 0;
    // Read by a thread that kills every command at once (the agent's exit).
    std::atomic<bool> m_reaped{false};
    std::atomic<bool> m_ended_here{false};
    // Set when an end found processes the kernel holds: the cgroup is not
    // waited for, nor a namespace's init, which ends only after them.
    std::atomic<bool> m_kernel_holds{false};
    // The init is kept from the inherited-children pass until it is reaped
    // here: killed by a process of its run, it may wait unreaped until the
    // run's end, and the pass, reaping it first, would lose the wait status
    // that tells this end to take what the init left.
    std::atomic<bool> m_claimed{false};
    void release_claim();
};

// Why a run didn't start: the system's error, and whether it was the
// program (which would fail just the same without a namespace) rather than
// the namespace or the init (the caller then starts it as before).
struct RunStartFailure {
    std::error_code error;
    bool program = false;
};

// Starts the program as a run under `init`, held the way asked for, or by
// the subreaper alone where that can't be made now (said on the standard
// error output).
[[nodiscard]] std::expected<std::unique_ptr<IsolatedRun>, RunStartFailure> start_isolated_run(
    const RunSpec& spec, RunIsolation isolation, const std::filesystem::path& init);

}  // namespace pellora::platform
