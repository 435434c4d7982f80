#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pellora::platform {
class IsolatedRun;
class RunRecord;
}  // namespace pellora::platform

namespace pellora::sessions::studio {

// The state of one started preview; failed, exited and closed are final.
struct StudioState {
    enum class Kind { Starting, Running, Failed, Exited, Closed };
    Kind kind = Kind::Starting;
    std::string url;                // running
    std::string error;              // failed
    std::optional<int> code;        // exited: none when ended by a signal
    std::uint64_t at = 0;           // exited

    [[nodiscard]] bool is_final() const { return kind == Kind::Failed || kind == Kind::Exited || kind == Kind::Closed; }
    [[nodiscard]] bool is_live() const { return kind == Kind::Starting || kind == Kind::Running; }
};

[[nodiscard]] nlohmann::json studio_state_json(const StudioState& state);

// How long what is left of a preview gets between TERM and KILL.
inline constexpr std::chrono::milliseconds studio_grace{3000};

// One started preview, shared by the session's studio slot and the threads
// of its start. The tool runs as an agent's run does, under pellora-init
// (platform/processes/isolated_run.hpp), so that whatever it starts, a
// server in a session of its own included, ends with it.
struct StudioProcess {
    using OnChange = std::function<void(pid_t, const StudioState&)>;

    StudioProcess(std::shared_ptr<platform::IsolatedRun> run, std::shared_ptr<platform::RunRecord> record, std::string about,
                  OnChange on_change);

    // The tool's own process, as studio.json records it.
    const pid_t pid;
    // What the app's log calls the run ("the video studio of session s…").
    const std::string about;
    std::mutex state_lock;
    StudioState state;
    std::atomic<bool> stop_requested{false};
    // Set once the tool's process has ended.
    std::atomic<bool> exited{false};
    const OnChange on_change;
    // Waited for by the waiter thread alone; others only ask its init to end it.
    const std::shared_ptr<platform::IsolatedRun> run;
    // On disk while the run may outlive the app; gone once the run has ended.
    std::shared_ptr<platform::RunRecord> record;

    // When an end of the whole run was first asked for (a stop, a failed
    // start): the waiter ends it itself once the grace is over.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> end_asked_at();
    // The waiter, once nothing of the run is left (or the kernel holds it).
    void run_ended();

    [[nodiscard]] StudioState current();

private:
    friend void end_studio_run(StudioProcess& process);
    std::mutex m_end_lock;
    std::condition_variable m_ended_cv;
    std::optional<std::chrono::steady_clock::time_point> m_end_asked;
    bool m_run_ended = false;
};

// Takes the new state when the current one allows it (running and failed
// only from starting; exited and closed from starting or running) and runs
// on_change under the state lock; true when it changed.
bool set_studio_state(StudioProcess& process, StudioState next);

// Asks the preview's init to end the whole run (TERM, then KILL after the
// grace) and waits until the waiter has seen it end.
void end_studio_run(StudioProcess& process);

// Fails a starting preview and ends its run.
void fail_studio(StudioProcess& process, std::string message);

// Stops the preview and its whole run; announces "closed" only when it was
// still starting or running.
void stop_studio(StudioProcess& process);

}  // namespace pellora::sessions::studio
