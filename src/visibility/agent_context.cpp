/*
 * Answers the visibility commands of the agent panel: a dispatcher picks the handler by the
 * command word, and the context handler gathers one project's state into a single JSON reply. That
 * handler loads the settings, the declined and accepted changes and the dismissals on each call
 * and passes them on without changing them. Settings that can't be read end the call with an
 * error, while absent settings just give nulls and false.
 */
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/agent_panel.hpp"
#include "visibility/asks/answers_save.hpp"
#include "visibility/asks/ask_start.hpp"
#include "visibility/asks/ask_status.hpp"
#include "visibility/declined.hpp"
#include "visibility/dismissed.hpp"
#include "visibility/folder_inspection.hpp"
#include "visibility/proposal_store.hpp"
#include "visibility/visibility_config.hpp"

using nlohmann::json;

namespace pellora::visibility {
namespace {

// Answers-only settings (an answers automation or assistants, neither an
// audit automation nor a site folder) mean the site audit isn't set up.
bool audit_set_up(const std::optional<Config>& config) {
    // Without settings the answer is no; settings with none of the four fields still count as set
    // up. Assistants alone give false, assistants plus a site folder give true.
    if (!config) return false;
    bool audit = config->automation_id || config->site_folder;
    bool answers = config->answers_automation_id || !config->assistants.empty();
    return audit || !answers;
}

}  // namespace

sessions::ToolResult visibility_context(const sessions::OpenSession& session) {
    // The session doesn't keep the runtime alive; holding rt does so until this call returns.
    auto rt = session.runtime.lock();
    if (!rt) return sessions::tool_error("internal", "The app is closing.", 500);
    std::string project_id = sessions::session_project_id(session);
    sessions::ProjectInfo project = sessions::session_project(session);

    auto config = load_visibility_config(rt->data_dir, project_id);
    // Two layers: the outer result fails on a read error, and the inner optional is empty when the
    // project has no settings.
    if (!config)
        return sessions::tool_error("internal",
                                    "Couldn\u2019t read this project\u2019s Visibility settings: " + config.error().message,
                                    500);
    std::optional<std::string> site_folder = *config ? (*config)->site_folder : std::nullopt;

    json declined = json::array();
    for (const auto& item : load_declined(rt->data_dir, project_id))
        declined.push_back(json{{"checkId", item.check_id}, {"file", item.file}});
    json accepted = json::array();
    for (const auto& change : decided_changes(rt->data_dir, project_id, core::now_millis()))
        accepted.push_back(json{{"checkIds", change.check_ids},
                                {"file", change.file},
                                {"at", change.decided_at},
                                {"kind", change.applied_kind},
                                {"branch", change.branch ? json(*change.branch) : json(nullptr)}});

    // Blank text is reported as null, but any other website goes out untrimmed.
    std::string website = trim_white(project.website).empty() ? std::string() : project.website;
    // siteFolder and folder are null together: the folder is inspected only if one is set.
    return sessions::tool_ok(json{
        {"projectId", project_id},
        {"website", website.empty() ? json(nullptr) : json(website)},
        {"setUp", audit_set_up(*config)},
        {"siteFolder", site_folder ? json(*site_folder) : json(nullptr)},
        {"folder", site_folder ? json(folder_inspection_json(inspect_git_folder(*site_folder))) : json(nullptr)},
        {"declined", std::move(declined)},
        {"accepted", std::move(accepted)},
        {"dismissed", load_dismissed(rt->data_dir, project_id)},
    });
}

// An unknown word gives nullopt, not an error, so the caller can tell that it isn't one of these
// commands.
std::optional<sessions::ToolResult> visibility_panel_command(const std::shared_ptr<sessions::OpenSession>& session,
                                                             std::string_view agent_id, std::string_view word,
                                                             const json& body) {
    if (word == "visibility_context") return visibility_context(*session);
    if (word == "visibility_propose") return visibility_propose(session, agent_id, body);
    if (word == "visibility_ask") return visibility_ask(session, agent_id, body);
    if (word == "visibility_ask_status") return visibility_ask_status(*session, body);
    if (word == "visibility_save") return visibility_save(*session, body);
    return std::nullopt;
}

}  // namespace pellora::visibility
