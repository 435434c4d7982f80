#include "sessions/panel/tool_actions.hpp"

#include <fmt/format.h>

#include "sessions/images/image_jobs.hpp"
#include "sessions/panel/question_forms.hpp"
#include "sessions/panel/skill_propose.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/panel/tool_result.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/panel/views.hpp"

using nlohmann::json;

namespace pellora::sessions {

// The backend's content and publishing actions join this dispatch with
// their own subsystem.
json run_tool_action(const std::shared_ptr<OpenSession>& session, std::string_view agent_id, const json& request) {
    std::string action;
    json args = json::object();
    if (request.is_object()) {
        if (auto it = request.find("action"); it != request.end() && it->is_string()) action = it->get<std::string>();
        if (auto it = request.find("args"); it != request.end() && it->is_object()) args = *it;
    }
    ToolResult result;
    if (action == "ask") {
        result = ask_questions(*session, agent_id, args);
    } else if (action == "view") {
        // The built-in agent writes paths relative to the session, not to
        // the application's own working folder.
        if (args.contains("file") && args["file"].is_string())
            args["file"] = resolve_session_path(session->folder, args["file"].get<std::string>()).resolved.string();
        result = show_view(*session, agent_id, args);
    } else if (action == "image_generate") {
        result = generate_images_action(session, agent_id, args);
    } else if (action == "skill_propose") {
        result = propose_skill(session, agent_id, args);
    } else {
        result = tool_error("usage", fmt::format("The pellora tool has no action “{}”.", action), 400);
    }
    return tool_reply(result);
}

}  // namespace pellora::sessions
