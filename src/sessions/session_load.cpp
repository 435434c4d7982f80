/*
 * Finds stored sessions on disk, lets through only those of the given person and project, and
 * turns records into rows for the session list. load_owned_session fetches one by id and explains
 * a refusal, while owned_session_records walks the whole folder and skips whatever does not fit.
 * session_list_entry works on a stored record as well as on the record of an open session.
 */
#include "sessions/session_load.hpp"

#include <dirent.h>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/try.hpp"
#include "core/text.hpp"
#include "sessions/session_runtime.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {

core::CommandResult<void> check_session_owner(const SessionMeta& meta, std::string_view user_id,
                                              std::optional<std::string_view> project_id) {
    // Without a project only the owner is compared, which is how rename, details and discard use
    // it.
    if (meta.owner_user_id != user_id || (project_id && meta.project_id != *project_id))
        return std::unexpected(core::command_error("not_found", "This session belongs to another account or project."));
    return {};
}

core::CommandResult<LoadedSession> load_owned_session(const fs::path& data_dir, std::string_view session_id,
                                                      std::string_view user_id,
                                                      std::optional<std::string_view> project_id) {
    auto folder = session_dir(data_dir, session_id);
    // The id's form is checked before a path is built from it, so a text such as "../x" ends here.
    if (!folder) return std::unexpected(core::io_error_value(folder.error()));
    auto meta = read_session_meta(*folder);
    // A missing, malformed or newer record all end in this same answer.
    if (!meta) return std::unexpected(core::command_error("not_found", "This session is no longer on this computer."));
    PELLORA_TRY_VOID(check_session_owner(*meta, user_id, project_id));
    return LoadedSession{std::move(*folder), std::move(*meta)};
}

void owned_session_records(const fs::path& data_dir, std::string_view user_id, std::string_view project_id,
                           const std::function<void(fs::path, SessionMeta)>& yield) {
    fs::path sessions = data_dir / "sessions";
    DIR* handle = ::opendir(sessions.c_str());
    if (!handle) return;
    while (dirent* entry = ::readdir(handle)) {
        std::string_view name = entry->d_name;
        // The id test also drops "." and "..", before any record is read.
        if (!core::is_valid_utf8(name) || !is_session_id(name)) continue;
        fs::path folder = sessions / std::string(name);
        auto meta = read_session_meta(folder);
        if (!meta || meta->owner_user_id != user_id || meta->project_id != project_id) continue;
        yield(std::move(folder), std::move(*meta));
    }
    ::closedir(handle);
}

nlohmann::json session_list_entry(const SessionMeta& meta, const OpenSession* open) {
    // A record that still says Open without an open session was never closed, so it is shown as
    // "quit".
    std::string_view state = open ? "open" : (meta.state == SessionState::Closed ? "closed" : "quit");
    // Each agent's kind, and beside it its id: a request an agent made names
    // its agent by id, and the interface names that agent by its kind.
    nlohmann::json kinds = nlohmann::json::array(), ids = nlohmann::json::array();
    for (const auto& agent : meta.agents) {
        kinds.push_back(agent.kind);
        ids.push_back(agent.id);
    }
    // Counts the questions that still have no answer; other kinds of view never wait.
    std::size_t waiting = 0;
    for (const auto& view : meta.views)
        if (view.kind == "question" && !view.answer) ++waiting;
    return nlohmann::json{
        {"id", meta.id},
        {"name", meta.name},
        {"state", state},
        {"agents", std::move(kinds)},
        {"agentIds", std::move(ids)},
        {"running", open ? count_live_agents(*open) : 0},
        {"waiting", waiting},
        {"views", meta.views.size()},
        {"saved", meta.saved.size()},
        {"createdAt", meta.created_at},
        {"lastActiveAt", meta.last_active_at},
    };
}

}  // namespace pellora::sessions
