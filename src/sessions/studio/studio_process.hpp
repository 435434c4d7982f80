#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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

// One started preview, shared by the session's studio slot and the threads
// of its start.
struct StudioProcess {
    using OnChange = std::function<void(pid_t, const StudioState&)>;

    StudioProcess(pid_t pid, OnChange on_change) : pid(pid), on_change(std::move(on_change)) {}

    const pid_t pid;
    std::mutex state_lock;
    StudioState state;
    std::atomic<bool> stop_requested{false};
    // Set once the process has been waited for: its pid is never signalled again.
    std::atomic<bool> exited{false};
    const OnChange on_change;

    [[nodiscard]] StudioState current();
    [[nodiscard]] bool still_ours() const { return !exited.load(); }
};

// Takes the new state when the current one allows it (running and failed
// only from starting; exited and closed from starting or running) and runs
// on_change under the state lock; true when it changed.
bool set_studio_state(StudioProcess& process, StudioState next);

// Fails a starting preview and ends its process tree.
void fail_studio(StudioProcess& process, std::string message);

// Stops the preview and its whole family; announces "closed" only when it
// was still starting or running.
void stop_studio(StudioProcess& process);

}  // namespace pellora::sessions::studio
