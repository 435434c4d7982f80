#include "sessions/panel/panel_commands.hpp"

#include <algorithm>

#include "sessions/images/image_jobs.hpp"
#include "sessions/panel/question_forms.hpp"
#include "sessions/panel/skill_propose.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/panel/views.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

using Operation = ToolResult (*)(const std::shared_ptr<OpenSession>&, std::string_view, const json&);

struct PanelCommand {
    std::string_view word;
    Operation run;
};

// The channel tokens need the channel store, which this runtime does not
// carry yet; the command answers as the store's absence requires.
ToolResult channel_credentials(const std::shared_ptr<OpenSession>& session, std::string_view, const json&) {
    if (session->runtime.expired()) return tool_error("unavailable", "pellora is closing.", 503);
    return tool_error("channel_store_unavailable", "Channel tokens aren’t available in this build.", 503);
}

// Each subsystem adds its commands here as it arrives; an unlisted word is a
// usage error.
const PanelCommand panel_commands[] = {
    {"ask", [](const std::shared_ptr<OpenSession>& s, std::string_view agent, const json& body) {
         return ask_questions(*s, agent, body);
     }},
    {"view", [](const std::shared_ptr<OpenSession>& s, std::string_view agent, const json& body) {
         return show_view(*s, agent, body);
     }},
    {"session", [](const std::shared_ptr<OpenSession>& s, std::string_view agent, const json&) {
         return session_info(*s, agent);
     }},
    {"image_status", [](const std::shared_ptr<OpenSession>& s, std::string_view, const json& body) {
         return image_status_action(*s, body);
     }},
    {"image_generate", &generate_images_action},
    {"skill_propose", &propose_skill},
    {"channels.credentials", &channel_credentials},
};

}  // namespace

ToolResult handle_panel_command(const std::shared_ptr<OpenSession>& session, std::string_view agent_id, json body) {
    if (body.is_object() && (!body.contains("cmd") || body["cmd"].is_null()) && body.contains("command"))
        body["cmd"] = body["command"];

    if (auto host = session_policy_host(*session)) {
        if (auto refusal = host->gate_panel_command(*session, agent_id, body)) return tool_error("not_allowed", *refusal, 403);
    }

    const json* cmd = body.is_object() && body.contains("cmd") ? &body["cmd"] : nullptr;
    if (cmd && cmd->is_string()) {
        const auto& word = cmd->get_ref<const std::string&>();
        if (word.size() >= 3 && word.size() <= 21) {
            for (const auto& command : panel_commands)
                if (command.word == word) return command.run(session, agent_id, body);
        }
    }
    return tool_error("usage", "Unknown panel command.", 400);
}

ToolResult session_info(const OpenSession& session, std::string_view agent_id) {
    SessionMeta copy = copy_session_meta(session);
    auto dir = path_to_json_string(session.folder);
    if (!dir) return tool_error("internal", dir.error(), 500);
    auto agent = std::find_if(copy.agents.begin(), copy.agents.end(), [&](const AgentMeta& a) { return a.id == agent_id; });
    json views = json::array();
    for (const auto& view : copy.views)
        views.push_back(json{{"name", view.name},
                             {"title", view.title},
                             {"kind", view.kind},
                             {"file", view.file ? json(*view.file) : json(nullptr)},
                             {"author", view.agent_id}});
    return tool_ok(json{
        {"session", {{"id", copy.id}, {"name", copy.name}, {"dir", *dir}}},
        {"agent",
         {{"id", agent_id},
          {"name", agent != copy.agents.end() ? json(agent->name) : json(nullptr)},
          {"kind", agent != copy.agents.end() ? json(agent->kind) : json(nullptr)}}},
        {"project", {{"id", copy.project_id}, {"name", copy.project_name}}},
        {"views", std::move(views)},
    });
}

}  // namespace pellora::sessions
