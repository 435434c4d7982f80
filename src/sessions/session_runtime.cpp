/*
 * Holds the state that command handlers share: the runtime, its table of open sessions, and each
 * session's guarded fields. Accessors lock briefly and return copies or shared handles, so callers
 * use the result without holding the lock. A session's record exists twice, as the working copy
 * under meta_lock and as a published immutable copy; saving replaces the published one before
 * writing session.json.
 */
#include "sessions/session_runtime.hpp"

#include "sessions/chat/chat_state.hpp"
#include "sessions/session_close.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellora::sessions {

// The published copy is built from the member meta, since the parameter has been moved from by
// then. This relies on meta being declared before m_published_meta, as members are initialised in
// declaration order. A fallback policy host is in place from the start.
OpenSession::OpenSession(std::string id_, std::filesystem::path folder_, std::weak_ptr<SessionRuntime> runtime_,
                         std::shared_ptr<platform::EventSink> events_, SessionMeta meta_, ProjectInfo project_,
                         std::vector<std::string> resumable_, std::map<std::string, int> run_marks)
    : id(std::move(id_)),
      folder(std::move(folder_)),
      runtime(std::move(runtime_)),
      events(std::move(events_)),
      builtin_run_marks(std::move(run_marks)),
      meta(std::move(meta_)),
      resumable(std::move(resumable_)),
      project(std::move(project_)),
      policy_host(std::make_shared<FallbackPolicyHost>()),
      m_published_meta(std::make_shared<const SessionMeta>(meta)) {}

// The acquire pairs with the release in publish_meta, so a reader that gets the pointer sees a
// complete record. Its handle keeps that copy alive after a later publish replaces it.
std::shared_ptr<const SessionMeta> OpenSession::published_meta() const {
    return m_published_meta.load(std::memory_order_acquire);
}

void OpenSession::publish_meta(const SessionMeta& record) const {
    m_published_meta.store(std::make_shared<const SessionMeta>(record), std::memory_order_release);
}

// meta_lock isn't recursive, so a caller that already holds it would deadlock here. An unknown id
// answers false.
bool OpenSession::is_builtin_agent(std::string_view agent_id) const {
    std::lock_guard lock(meta_lock);
    return std::any_of(meta.agents.begin(), meta.agents.end(),
                       [&](const AgentMeta& agent) { return agent.id == agent_id && agent.kind == "pellora"; });
}

PanelAddresses OpenSession::panel_addresses() const {
    std::lock_guard lock(m_addresses_lock);
    return m_addresses.value_or(PanelAddresses{});
}

void OpenSession::set_panel_addresses(PanelAddresses addresses) {
    std::lock_guard lock(m_addresses_lock);
    // The first call wins and later ones change nothing, so addresses already handed out stay the
    // same.
    if (!m_addresses) m_addresses = std::move(addresses);
}

SessionRuntime::SessionRuntime(Options options)
    : data_dir(std::move(options.data_dir)),
      events(std::move(options.events)),
      m_api_base(std::move(options.api_base)),
      m_skills_dir(std::move(options.skills_dir)) {}

// The constructor is private, so make_shared can't reach it and the object is created with new.
// Shared ownership from the start is what lets shared_from_this work.
std::shared_ptr<SessionRuntime> SessionRuntime::create(Options options) {
    return std::shared_ptr<SessionRuntime>(new SessionRuntime(std::move(options)));
}

std::optional<std::string> SessionRuntime::api_base() const {
    std::lock_guard lock(m_api_base_lock);
    return m_api_base;
}

std::optional<std::filesystem::path> SessionRuntime::builtin_skills_dir() const {
    std::lock_guard lock(m_skills_dir_lock);
    return m_skills_dir;
}

void SessionRuntime::set_builtin_skills_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(m_skills_dir_lock);
    m_skills_dir = std::move(dir);
}

void SessionRuntime::emit(std::string_view event, const nlohmann::json& payload) const {
    if (events) events->emit(event, payload);
}

core::CommandResult<std::shared_ptr<OpenSession>> lookup_open_session(const SessionRuntime& rt,
                                                                      std::string_view session_id) {
    std::lock_guard lock(rt.open_sessions_lock);
    // The map's default comparison can't search by string_view, hence the temporary string.
    auto it = rt.open_sessions.find(std::string(session_id));
    if (it == rt.open_sessions.end()) return std::unexpected(core::command_error("not_open", "This session isn't open."));
    return it->second;
}

core::CommandResult<void> set_api_base(SessionRuntime& rt, std::string_view api_url) {
    auto after = [&](std::string_view prefix) {
        return api_url.size() > prefix.size() && api_url.substr(0, prefix.size()) == prefix;
    };
    // Checked before the lock is taken, so a refused URL leaves the earlier address in place. A
    // length of 2048 passes, 2049 doesn't.
    if (api_url.size() > 2048 || !(after("https://") || after("http://")))
        return std::unexpected(core::command_error("usage", "The API URL must be http(s)."));
    std::lock_guard lock(rt.m_api_base_lock);
    rt.m_api_base = std::string(api_url);
    return {};
}

std::string session_project_id(const OpenSession& session) {
    std::lock_guard lock(session.meta_lock);
    return session.meta.project_id;
}

ProjectInfo session_project(const OpenSession& session) {
    std::lock_guard lock(session.project_lock);
    return session.project;
}

// Returns a shared handle, so a caller can go on using its host even if the session's is replaced
// meanwhile.
std::shared_ptr<PolicyHost> session_policy_host(const OpenSession& session) {
    std::lock_guard lock(session.policy_host_lock);
    return session.policy_host;
}

SessionMeta copy_session_meta(const OpenSession& session) {
    std::lock_guard lock(session.meta_lock);
    return session.meta;
}

core::IoResult<void> save_session_meta(const OpenSession& session, const SessionMeta& meta) {
    // Published before the closed check and the write, so readers get the newest record even when
    // the session has closed or the write fails.
    session.publish_meta(meta);
    if (session.closed.load(std::memory_order_acquire)) return {};
    auto written = write_session_json(session.folder, meta);
    if (!written)
        std::fputs(fmt::format("pellora: could not save session {}: {}\n", session.id, written.error().message()).c_str(),
                   stderr);
    return written;
}

std::size_t count_live_agents(const OpenSession& session) {
    std::lock_guard lock(session.live_agents_lock);
    std::size_t count = 0;
    for (const auto& [id, agent] : session.live_agents)
        if (agent && agent->running.load(std::memory_order_acquire)) ++count;
    // A built-in agent runs while its process does.
    std::lock_guard chats(session.chats_lock);
    for (const auto& [id, chat] : session.chats)
        if (chat && chat_agent_running(*chat)) ++count;
    return count;
}

void close_sessions_at_exit(SessionRuntime& rt) { close_all_at_exit(rt); }

}  // namespace pellora::sessions
