/*
 * Keeps the state of one started preview and ends its run on request. Changes through
 * set_studio_state are checked against the current kind, while stop_studio writes Closed whatever
 * came before. Ending takes two sides: end_studio_run asks and then sleeps, and the waiter thread
 * wakes it through run_ended. The state and the end bookkeeping have a lock each, and no function
 * here holds both at once.
 */
#include "sessions/studio/studio_process.hpp"

#include "platform/processes/isolated_run.hpp"
#include "platform/processes/run_records.hpp"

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
    // Reached only with a kind outside the enum, since each named kind returns above.
    return {{"state", "closed"}};
}

StudioProcess::StudioProcess(std::shared_ptr<platform::IsolatedRun> run, std::shared_ptr<platform::RunRecord> record,
                             std::string about, OnChange on_change)
    : pid(run->first_pid()), about(std::move(about)), on_change(std::move(on_change)), run(std::move(run)),
      record(std::move(record)) {}

StudioState StudioProcess::current() {
    std::lock_guard lock(state_lock);
    return state;
}

std::optional<std::chrono::steady_clock::time_point> StudioProcess::end_asked_at() {
    std::lock_guard lock(m_end_lock);
    return m_end_asked;
}

void StudioProcess::run_ended() {
    {
        // The flag changes under the lock the sleeper checks it with, so the wake-up can't fall
        // between its check and its sleep.
        std::lock_guard lock(m_end_lock);
        m_run_ended = true;
    }
    m_ended_cv.notify_all();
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
    // Runs with state_lock held, so announcements keep the order of the changes. The callback must
    // not call current() or set_studio_state on this process, as the mutex isn't recursive.
    if (process.on_change) process.on_change(process.pid, process.state);
    return true;
}

void end_studio_run(StudioProcess& process) {
    std::unique_lock lock(process.m_end_lock);
    // Only the first request sets the time, so a later stop can't push back the end of the grace.
    if (!process.m_end_asked) process.m_end_asked = std::chrono::steady_clock::now();
    process.run->terminate();
    // The waiter ends the run itself once the grace is over; a process the
    // kernel holds keeps that end no longer than its bound.
    process.m_ended_cv.wait_for(lock, studio_grace + platform::init_margin + std::chrono::seconds(3),
                                [&] { return process.m_run_ended; });
}

void fail_studio(StudioProcess& process, std::string message) {
    StudioState failed;
    failed.kind = StudioState::Kind::Failed;
    failed.error = std::move(message);
    // Does nothing once the preview has left Starting, so a late start timer leaves a running one
    // alone.
    if (set_studio_state(process, std::move(failed))) end_studio_run(process);
}

void stop_studio(StudioProcess& process) {
    // Raised before the end is asked for, so that the waiter records the tool's exit as Closed and
    // not as Exited or Failed.
    process.stop_requested.store(true);
    end_studio_run(process);
    std::lock_guard lock(process.state_lock);
    // Usually the waiter has already announced Closed by now, and this stays silent. An earlier
    // Failed or Exited is replaced without an announcement.
    const bool was_live = process.state.is_live();
    process.state = StudioState{StudioState::Kind::Closed};
    if (was_live && process.on_change) process.on_change(process.pid, process.state);
}

}  // namespace pellora::sessions::studio
