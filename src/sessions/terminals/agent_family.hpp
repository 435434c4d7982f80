#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/processes/child_reaper.hpp"
#include "platform/processes/process_table.hpp"

namespace pellora::platform {
class Pty;
struct PtyCommand;
class RunRecord;
struct StuckProcess;
}  // namespace pellora::platform

namespace pellora::sessions {

// What marks the processes of one run of a terminal agent: the first
// process on its terminal, whose pid also names the terminal's session, and
// the NAME=VALUE entry of the run's token, which every process it starts
// inherits unless it empties its environment.
struct AgentRun {
    pid_t pid = -1;
    std::uint64_t start_time = 0;
    std::string marker;
    std::string terminal;  // the terminal device its first process has open, while the run lives
    // Under our init (see platform/processes/isolated_run.hpp): `pid` is the
    // init, which ends the whole family, so no scan looks for it.
    bool isolated = false;
    // What the app's log calls the run ("agent a1b2c3 of session s…").
    std::string about;
    // On disk while the run may outlive the app (see
    // platform/processes/run_records.hpp); gone with the last holder.
    std::shared_ptr<platform::RunRecord> record;
};

struct StartedRun {
    std::shared_ptr<platform::Pty> pty;
    std::shared_ptr<const AgentRun> run;
};

// Starts the run's program on a new terminal, under our init where it is
// there (and recorded, as a run that could outlive the app), and otherwise
// keeps its marks while it runs, so that the family scan of another run
// leaves its processes alone.
[[nodiscard]] std::expected<StartedRun, std::error_code> start_agent_run(const platform::PtyCommand& command,
                                                                         std::string marker,
                                                                         std::string about = "a terminal run");
// The same for a child started in a session of its own by other means
// (the built-in agent on pipes, whose commands are runs of their own, so
// it is recorded too): `held` is ChildClaims::hold(), taken before the child
// was started, so that no scan can see its pid unclaimed.
[[nodiscard]] std::shared_ptr<const AgentRun> track_agent_run(pid_t pid, std::string marker,
                                                              const platform::ChildClaims::Lock& held);
// Once the run's first process has been waited for: its pid is no longer
// claimed and no longer marks the run.
void forget_agent_run(const std::shared_ptr<const AgentRun>& run);

// The processes of the run now: its first process (with `include_root`),
// the members of its terminal's session and groups, the carriers of its
// marker, the orphans this process inherited that no other running agent
// can claim, and all their descendants. Never this process, its session or
// init.
[[nodiscard]] std::vector<platform::ProcessEntry> scan_agent_family(const AgentRun& run, bool include_root);

// The processes of this user whose environment holds the NAME=VALUE entry.
[[nodiscard]] std::vector<pid_t> processes_with_env_entry(std::string_view entry);

// How long the family of a stopped or ended run is given to end on TERM
// before what still runs gets KILL.
inline constexpr std::chrono::milliseconds family_grace{3000};

// Counts a family stop as under way while it exists.
struct StopUnderWay;

// Ends a run's whole family the way a terminal emulator does when its window
// closes: the family is collected first, the terminal's groups are hung up
// and the family gets TERM; what still runs after the grace gets KILL.
// Every signal goes to a process held by identity, and every sweep scans
// again until a scan finds nothing new, so a child forked in between is
// caught too.
class FamilyStop {
public:
    explicit FamilyStop(std::shared_ptr<const AgentRun> run);

    // The stop of a running agent: collects the family with its first
    // process, hangs up the terminal's process groups, sends TERM.
    void hang_up();
    // Sends `signal` to every process of the family not yet signalled,
    // scanning until nothing new turns up. `include_root` while the first
    // process has not been waited for.
    void sweep(int signal, bool include_root);
    // Waits until the grace after the stop began has passed or the family has
    // ended, then stops what still runs of it and this process's orphans of
    // the run, kills them all, and sweeps with KILL for what carries its
    // marks elsewhere.
    void finish(std::chrono::milliseconds grace);
    // Whether any process of the family may still run.
    [[nodiscard]] bool any_running() const;

private:
    std::shared_ptr<StopUnderWay> m_under_way;
    std::shared_ptr<const AgentRun> m_run;
    std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
    std::vector<platform::ProcessHandle> m_members;
    std::set<std::pair<pid_t, std::uint64_t>> m_known;
};

// The count of a family stop under way while it is held (every FamilyStop
// holds one).
[[nodiscard]] std::shared_ptr<StopUnderWay> stop_under_way();

// The rest of the end of a run under our init, after its first program
// ended: the init is given what is left of its grace (and a little more)
// to end the rest, then the app ends the whole run itself and reaps the
// init, on a thread of its own that counts as a family stop under way
// (`under_way`, when the stop began earlier). What the kernel holds is
// named in the log. `ended` runs last.
void finish_isolated_run(std::shared_ptr<platform::Pty> pty, std::shared_ptr<const AgentRun> run,
                         std::chrono::milliseconds grace_left, std::function<void()> ended,
                         std::shared_ptr<StopUnderWay> under_way = nullptr);

// Names in the app's log each process of a run the kernel holds after a
// KILL, with what the log calls the run (`about`): it ends once the kernel
// lets it go.
void report_held(std::string_view about, const std::vector<platform::StuckProcess>& held);

// At the app's start: ends what the runs of an earlier start left running
// (its records say which), and says so in the log.
void end_runs_of_an_earlier_start();

// Waits until no family stop is under way any more (every FamilyStop counts
// from its creation until it is gone), at most `limit`: the application's
// exit would cut a stop short and leave its processes behind.
void wait_for_family_stops(std::chrono::milliseconds limit);

}  // namespace pellora::sessions
