/*
 * Routes one tool request of the built-in agent to the code that carries it out. run_tool_action
 * reads the action and arguments leniently, then a chain of comparisons picks the handler; the
 * backend words lead to backend_action, which hands a prepared command to the runtime's
 * content_action hook under a short-lived token. Each branch yields a ToolResult, so a refused or
 * unknown action comes back as a {status, body} reply just like a success.
 */
#include "sessions/panel/tool_actions.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

#include "channels/backend_command.hpp"
#include "sessions/images/image_jobs.hpp"
#include "sessions/panel/action_tokens.hpp"
#include "sessions/panel/question_forms.hpp"
#include "sessions/panel/skill_propose.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/panel/tool_result.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/panel/views.hpp"
#include "sessions/terminals/agent_env.hpp"
#include "sessions/terminals/login_path.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

bool is_backend_action(std::string_view action) {
    for (std::string_view word : {"save", "label", "labels", "publish", "content_list", "publication_request"})
        if (action == word) return true;
    return false;
}

// One backend action: the in-session `pellora` link, run with the agent's
// environment under a token that lives for this action only.
ToolResult backend_action(const std::shared_ptr<OpenSession>& session, std::string_view agent_id, const json& request) {
    // The session holds its runtime weakly, so it may be gone by now; the locked pointer keeps it
    // alive until the action has finished.
    auto rt = session->runtime.lock();
    if (!rt) return tool_error("internal", "The app is shutting down.", 503);
    channels::BackendCommand command{bin_dir(rt->data_dir) / "pellora", {}, session->folder};
    struct stat info{};
    // Both the program on disk and the hook must be there. Checking before the token is issued
    // means this early return leaves no token to revoke.
    if (::stat(command.program.c_str(), &info) != 0 || !rt->content_action)
        return tool_error("unavailable", "This build of the app has no pellora CLI to reach the backend.", 503);

    const std::string path = agent_login_path(*rt, false);
    const std::string token = issue_action_token(*session, agent_id);
    command.env = agent_process_env(*session, *rt, path, agent_id, token);
    // A variable that isn't set is left out of the environment rather than passed on empty.
    for (const char* name : {"HOME", "TMPDIR"})
        if (const char* value = std::getenv(name)) command.env.emplace_back(name, value);
    command.env.emplace_back("PELLORA_OUTPUT", "json");
    ToolResult result = rt->content_action(session, command, agent_id, request);
    // The token has to stay valid for the whole content_action call, whose environment was built
    // with it, so it is revoked only after the call returns.
    revoke_action_token(*session, token);
    return result;
}

}  // namespace

json run_tool_action(const std::shared_ptr<OpenSession>& session, std::string_view agent_id, const json& request) {
    std::string action;
    json args = json::object();
    // Members of the wrong type count as absent: {"action": 5} leaves the action empty and ends in
    // the 400 reply of the last branch, while unusable args become {}.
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
    } else if (is_backend_action(action)) {
        // Takes the whole request, not just the checked args, so the hook sees every member the
        // agent sent.
        result = backend_action(session, agent_id, request);
    } else {
        result = tool_error("usage", fmt::format("The pellora tool has no action “{}”.", action), 400);
    }
    return tool_reply(result);
}

}  // namespace pellora::sessions
