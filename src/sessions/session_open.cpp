/*
 * Opens a session from the table of open sessions or from disk, and answers a read request from
 * the table alone. The disk path runs under the lifecycle lock in a fixed order: load and check
 * the owner, settle what the last run left, stop a leftover studio, refresh the instructions,
 * write session.json, start the server. Settling yields the resumable agent ids and the run marks,
 * which go to the server along with the record.
 */
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/try.hpp"
#include "sessions/instructions.hpp"
#include "sessions/process_tree.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/session_load.hpp"
#include "sessions/session_server.hpp"
#include "sessions/session_snapshot.hpp"

namespace pellora::sessions {
namespace {

// Built-in agents are left out because run_mark reports them. A start without an exit counts only
// when the record still says Open; in a closed record, was_running alone decides.
bool agent_was_running(bool state_was_open, const AgentMeta& agent) {
    if (agent.kind == "pellora") return false;
    return agent.was_running || (state_was_open && agent.started_at && !agent.last_exit);
}

// The unclosed case is tested first: an agent with was_running set that also started without an
// exit in an Open record gets 2, not 1.
int run_mark(bool state_was_open, const AgentMeta& agent) {
    if (state_was_open && agent.started_at && !agent.last_exit) return 2;
    return agent.was_running ? 1 : 0;
}

// Settles what the last run left behind: agents to offer for resuming, run
// marks of built-in agents, and image jobs that can no longer finish.
void settle_last_run(SessionMeta& meta, std::vector<std::string>& resumable, std::map<std::string, int>& marks,
                     std::uint64_t now) {
    // Must be read before the state is set to Open below, or every session would look as if it had
    // never been closed.
    bool state_was_open = meta.state == SessionState::Open;
    for (const auto& agent : meta.agents) {
        if (agent_was_running(state_was_open, agent)) resumable.push_back(agent.id);
        if (agent.kind == "pellora") marks[agent.id] = run_mark(state_was_open, agent);
    }
    // Cleared in a second pass because both helpers above still read the flag.
    for (auto& agent : meta.agents) agent.was_running = false;
    for (auto& view : meta.views) {
        if (!view.job || view.job->state != "running") continue;
        ImageJob& job = *view.job;
        job.state = "interrupted";
        if (job.call_id && !job.notified) job.notify = true;
        job.ended_at = now;
        // Items that had already reached another state keep it, so finished work in an interrupted
        // job stays finished.
        for (auto& item : job.items)
            if (item.state == "waiting" || item.state == "working") item.state = "interrupted";
    }
    meta.state = SessionState::Open;
    meta.last_opened_at = now;
}

}  // namespace

core::CommandResult<nlohmann::json> session_open_body(SessionRuntime& rt, std::string_view session_id,
                                                      std::string_view user_id, const ProjectInfo& project,
                                                      std::string_view api_url) {
    // Comes before the lifecycle lock to keep the runtime's lock order. A refused URL ends the
    // call before any session is touched; an accepted one stays stored even if a later step fails.
    PELLORA_TRY_VOID(set_api_base(rt, api_url));
    std::lock_guard lifecycle(rt.lifecycle_lock);

    if (auto open = lookup_open_session(rt, session_id)) {
        const auto& session = *open;
        {
            // The owner check and the project update each take their lock in their own block, so
            // the two are never nested and neither is held during the snapshot. A failed check
            // returns before the project is replaced.
            std::lock_guard lock(session->meta_lock);
            PELLORA_TRY_VOID(check_session_owner(session->meta, user_id, project.id));
        }
        {
            std::lock_guard lock(session->project_lock);
            session->project = project;
        }
        return session_snapshot(*session);
    }

    auto loaded = PELLORA_TRY(load_owned_session(rt.data_dir, session_id, user_id, project.id));
    SessionMeta& meta = loaded.meta;
    std::vector<std::string> resumable;
    std::map<std::string, int> marks;
    settle_last_run(meta, resumable, marks, core::now_millis());

    stop_leftover_studio(loaded.folder);
    auto roots = skills::skill_roots(rt.data_dir, rt.builtin_skills_dir(), meta.project_id);
    if (auto refreshed = refresh_session_instructions(loaded.folder, meta, project, roots); !refreshed)
        return std::unexpected(core::io_error_value(refreshed.error()));
    // The settled record has to be written before the next call moves it away. A failed write
    // returns here, so no server starts.
    if (auto written = write_session_json(loaded.folder, meta); !written)
        return std::unexpected(core::io_error_value(written.error()));

    auto session = PELLORA_TRY(start_session_server(rt, loaded.folder, std::move(meta), std::move(resumable), project,
                                                    std::move(marks)));
    return session_snapshot(*session);
}

core::CommandResult<nlohmann::json> session_get_body(SessionRuntime& rt, std::string_view session_id) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    return session_snapshot(*session);
}

}  // namespace pellora::sessions
