/*
 * Shuts down open sessions: one by id, all at once, one whose folder is then deleted, or all of
 * them when the application ends. The command bodies and the exit path hold lifecycle_lock for
 * their whole run, take the sessions out of the runtime's table under open_sessions_lock, and
 * release that table lock before the slow part. The slow part is close_open_session, which notes
 * who is running and saves that before it stops anything. Events go out only once the close is
 * done.
 */
#include "sessions/session_close.hpp"

#include <map>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/try.hpp"
#include "sessions/chat/chat_process.hpp"
#include "sessions/chat/chat_state.hpp"
#include "sessions/instructions.hpp"
#include "sessions/panel/panel_server.hpp"
#include "sessions/policy/policy_file.hpp"
#include "sessions/process_tree.hpp"
#include "sessions/session_load.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/studio/studio.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Noted = std::vector<std::pair<std::string, std::shared_ptr<LiveAgent>>>;

void emit_session_event(const SessionRuntime& rt, std::string_view session_id, std::string_view reason) {
    rt.emit("session://session", nlohmann::json{{"sessionId", session_id}, {"reason", reason}});
}

// Waits until none of the agents is running, polling every 50 ms, at most `limit`.
void wait_for_agents(const Noted& agents, std::chrono::milliseconds limit,
                     bool (*still_going)(const LiveAgent&)) {
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        bool any = false;
        for (const auto& [id, agent] : agents)
            if (still_going(*agent)) any = true;
        // Tested before the first sleep, so an empty list or agents already done return at once.
        // The deadline is looked at only between sleeps, so the wait can overrun the limit by
        // about one 50 ms step.
        if (!any || Clock::now() >= deadline) return;
        std::this_thread::sleep_for(50ms);
    }
}

// Copies the shared pointers under the lock, so the caller can wait on the agents without holding
// it and they stay alive even if the table drops them. With only_running false, runs that have
// already ended are included.
Noted terminal_agents(OpenSession& session, bool only_running) {
    Noted noted;
    std::lock_guard lock(session.live_agents_lock);
    for (const auto& [id, agent] : session.live_agents)
        if (agent && (!only_running || agent->running.load())) noted.emplace_back(id, agent);
    return noted;
}

std::vector<std::shared_ptr<OpenSession>> take_all(SessionRuntime& rt) {
    std::map<std::string, std::shared_ptr<OpenSession>> taken;
    {
        std::lock_guard lock(rt.open_sessions_lock);
        // The swap empties the table in one step, so the lock is held only briefly and no lookup
        // finds these sessions afterwards.
        taken.swap(rt.open_sessions);
    }
    std::vector<std::shared_ptr<OpenSession>> out;
    for (auto& [id, session] : taken) out.push_back(std::move(session));
    return out;
}

}  // namespace

void close_open_session(OpenSession& session, SessionState requested) {
    // Held to the end, so two closes of the same session cannot interleave.
    std::lock_guard close(session.close_lock);
    session.closing.store(true, std::memory_order_release);
    {
        // The jobs are only told to cancel here; nothing below waits for them.
        std::lock_guard lock(session.running_view_jobs_lock);
        for (auto& [id, cancel] : session.running_view_jobs)
            if (cancel) cancel->store(true);
    }
    // Collected before any stop is asked for; afterwards the agents would no longer count as
    // running and was_running would be lost.
    Noted running = terminal_agents(session, true);
    std::set<std::string> running_ids;
    for (const auto& [id, agent] : running) running_ids.insert(id);
    std::vector<std::shared_ptr<ChatState>> chats;
    {
        // The pointers are copied first so that chats_lock is not held while each chat's own lock
        // is taken.
        std::lock_guard lock(session.chats_lock);
        for (const auto& [id, chat] : session.chats) chats.push_back(chat);
    }
    // A built-in agent in the middle of a turn counts as running.
    for (const auto& chat : chats) {
        std::lock_guard lock(chat->lock);
        if (chat->bridge && chat->busy) running_ids.insert(chat->agent_id);
    }
    {
        std::lock_guard lock(session.meta_lock);
        for (auto& agent : session.meta.agents) agent.was_running = running_ids.contains(agent.id);
        SessionState recorded = requested;
        // Quit is kept only when something was running: a quit with no running agent is recorded
        // as Closed, with one running agent as Quit. A requested Closed stays Closed.
        if (requested == SessionState::Quit && running_ids.empty()) recorded = SessionState::Closed;
        session.meta.state = recorded;
        // Saved before the agents are told to stop, so the record names the running ones even if
        // the application dies during the stop.
        save_session_meta(session, session.meta);
    }
    for (const auto& [id, agent] : running) agent->stop.store(true);
    {
        // The jthreads join when this block ends, so the chats and the studio stop alongside the
        // wait for terminal agents. The 3000 ms limit bounds only that wait, not the joins.
        std::vector<std::jthread> stoppers;
        for (const auto& chat : chats) stoppers.emplace_back([chat] { (void)stop_chat_agent(*chat); });
        stoppers.emplace_back([&session] { studio::stop_session_studio(session); });
        // Until the exit is in session.json, not only until the process ended:
        // once `closed` is set the record is no longer written.
        wait_for_agents(running, 3000ms, [](const LiveAgent& a) { return !a.exit_reported.load(); });
    }
    {
        std::lock_guard lock(session.agent_tokens_lock);
        session.agent_tokens.clear();
    }
    stop_panel_server(session);
    session.closed.store(true, std::memory_order_release);
}

void close_sessions_parallel(const std::vector<std::shared_ptr<OpenSession>>& sessions, SessionState requested) {
    std::vector<std::jthread> closers;
    closers.reserve(sessions.size());
    // Each thread holds its own reference to its session; the vector's destructor joins them all
    // before the function returns.
    for (const auto& session : sessions) closers.emplace_back([session, requested] { close_open_session(*session, requested); });
}

void close_session(SessionRuntime& rt, std::string_view session_id) {
    std::shared_ptr<OpenSession> session;
    {
        std::lock_guard lock(rt.open_sessions_lock);
        auto it = rt.open_sessions.find(std::string(session_id));
        if (it == rt.open_sessions.end()) return;
        // Moved out before the erase, which would otherwise drop the table's reference to the
        // session.
        session = std::move(it->second);
        rt.open_sessions.erase(it);
    }
    close_open_session(*session, SessionState::Closed);
    emit_session_event(rt, session->id, "closed");
}

core::CommandResult<nlohmann::json> session_close_body(SessionRuntime& rt, std::string_view session_id) {
    std::lock_guard lifecycle(rt.lifecycle_lock);
    close_session(rt, session_id);
    return nlohmann::json(nullptr);
}

core::CommandResult<nlohmann::json> sessions_close_all_body(SessionRuntime& rt) {
    std::lock_guard lifecycle(rt.lifecycle_lock);
    auto sessions = take_all(rt);
    close_sessions_parallel(sessions, SessionState::Closed);
    // Sent from this thread after every close has finished, so a listener never hears "closed"
    // while a session is still stopping.
    for (const auto& session : sessions) emit_session_event(rt, session->id, "closed");
    return nlohmann::json(nullptr);
}

core::CommandResult<nlohmann::json> session_discard_body(SessionRuntime& rt, std::string_view session_id,
                                                         std::string_view user_id) {
    std::lock_guard lifecycle(rt.lifecycle_lock);
    // The ownership check comes before anything is stopped or deleted, and it reads the stored
    // record even when the session is open.
    auto loaded = PELLORA_TRY(load_owned_session(rt.data_dir, session_id, user_id, std::nullopt));
    // An open session is announced twice, "closed" here and "discarded" at the end; a stored one
    // only as "discarded".
    close_session(rt, session_id);
    stop_leftover_studio(loaded.folder);
    // The folder goes without following any link inside it: a link an agent
    // left there is removed, never what it points to.
    if (auto removed = remove_path_any(loaded.folder); !removed)
        return std::unexpected(core::io_error_value(removed.error()));
    std::error_code ignored;
    std::filesystem::remove_all(kept_policy_dir(rt.data_dir, session_id), ignored);  // its agents' policies go with it
    emit_session_event(rt, session_id, "discarded");
    return nlohmann::json(nullptr);
}

void close_all_at_exit(SessionRuntime& rt) {
    std::lock_guard lifecycle(rt.lifecycle_lock);
    auto sessions = take_all(rt);
    if (sessions.empty()) return;
    Noted stopping;
    for (const auto& session : sessions) {
        // Gathered before the close; the references keep the agents alive for the final wait.
        Noted runs = terminal_agents(*session, false);
        stopping.insert(stopping.end(), runs.begin(), runs.end());
    }
    close_sessions_parallel(sessions, SessionState::Quit);
    // The application ends right after this: the stop of a family still
    // under way (of a run stopped now or of one that ended earlier) would be
    // cut short and leave its processes behind, so it is waited for.
    wait_for_agents(stopping, 8000ms, [](const LiveAgent& a) { return !a.family_stopped.load(); });
}

}  // namespace pellora::sessions
