#include "sessions/studio/studio_process.hpp"

#include "sessions/process_tree.hpp"

namespace pellora::sessions::studio {

nlohmann::json studio_state_json(const StudioState& state) {
    using Kind = StudioState::Kind;
    switch (state.kind) {
        case Kind::Starting: return {{"state", "starting"}};
        case Kind::Running: return {{"state", "running"}, {"url", state.url}};
        case Kind::Failed: return {{"state", "failed"}, {"error", state.error}};
        case Kind::Exited:
            return {{"state", "exited"},
                    {"code", state.code ? nlohmann::json(*state.code) : nlohmann::json(nullptr)},
                    {"at", state.at}};
        case Kind::Closed: return {{"state", "closed"}};
    }
    return {{"state", "closed"}};
}

StudioState StudioProcess::current() {
    std::lock_guard lock(state_lock);
    return state;
}

bool set_studio_state(StudioProcess& process, StudioState next) {
    using Kind = StudioState::Kind;
    std::lock_guard lock(process.state_lock);
    const Kind from = process.state.kind;
    bool allowed = false;
    switch (next.kind) {
        case Kind::Running:
        case Kind::Failed: allowed = from == Kind::Starting; break;
        case Kind::Exited:
        case Kind::Closed: allowed = process.state.is_live(); break;
        case Kind::Starting: allowed = false; break;
    }
    if (!allowed) return false;
    process.state = std::move(next);
    if (process.on_change) process.on_change(process.pid, process.state);
    return true;
}

void fail_studio(StudioProcess& process, std::string message) {
    StudioState failed;
    failed.kind = StudioState::Kind::Failed;
    failed.error = std::move(message);
    if (set_studio_state(process, std::move(failed))) kill_process_tree(process.pid, [&] { return process.still_ours(); });
}

void stop_studio(StudioProcess& process) {
    process.stop_requested.store(true);
    kill_process_tree(process.pid, [&] { return process.still_ours(); });
    std::lock_guard lock(process.state_lock);
    const bool was_live = process.state.is_live();
    process.state = StudioState{StudioState::Kind::Closed};
    if (was_live && process.on_change) process.on_change(process.pid, process.state);
}

}  // namespace pellora::sessions::studio
