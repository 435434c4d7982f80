/*
 * Runs the commands an agent sends to the panel and answers each with a ToolResult.
 * handle_panel_command settles the command's name, asks the session's policy host, reports a web
 * read if there is one, and then hands over to channel_credentials, the runtime's visibility
 * handler or a function from the panel_commands table. The order matters: a refused command must
 * not run, and a read must be reported before its result can reach the agent. Session metadata is
 * shared with other threads, so it is read under meta_lock or from a copy.
 */
#include "sessions/panel/panel_commands.hpp"

#include <algorithm>

#include "channels/agent_channel_credentials.hpp"
#include "channels/channel_state.hpp"
#include "core/json_helpers.hpp"
#include "sessions/agent_credentials.hpp"
#include "sessions/images/image_jobs.hpp"
#include "sessions/panel/question_forms.hpp"
#include "sessions/panel/skill_propose.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/panel/views.hpp"
#include "sessions/terminals/agent_env.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

using Operation = ToolResult (*)(const std::shared_ptr<OpenSession>&, std::string_view, const json&);

// One row of the dispatch table. The operation is a plain function pointer, so a lambda in the
// table can't capture anything; what it needs must come through the three arguments.
struct PanelCommand {
    std::string_view word;
    Operation run;
};

// The person's review rules apply only while the built-in agent publishes
// through its tool's actions; its own process token (which its shell
// commands carry, and whose answers reach its model) never gets channel tokens.
bool refused_to_builtin_process(const OpenSession& session, std::string_view agent_id, CallerToken token) {
    if (token == CallerToken::OneAction) return false;
    std::lock_guard lock(session.meta_lock);
    return std::any_of(session.meta.agents.begin(), session.meta.agents.end(),
                       [&](const AgentMeta& a) { return a.id == agent_id && a.kind == "pellora"; });
}

// Hands channel tokens to an agent after a chain of checks: the runtime is alive and has a channel
// store, the caller's token is allowed, the session is signed in, the signed-in account owns the
// session, and both sides use the same server. The request's own fields are looked at after that,
// so a caller who fails a check gets that refusal, not a usage error.
ToolResult channel_credentials(const std::shared_ptr<OpenSession>& session, std::string_view agent_id, const json& body,
                               CallerToken token) {
    // The session holds the runtime weakly. This shared pointer keeps it alive until the call
    // returns, and is null once the runtime is gone.
    auto rt = session->runtime.lock();
    if (!rt) return tool_error("unavailable", "pellora is closing.", 503);
    if (!rt->channels)
        return tool_error("channel_store_unavailable", "Channel tokens aren’t available in this build.", 503);
    if (refused_to_builtin_process(*session, agent_id, token))
        return tool_error("not_allowed", "Publish with the pellora tool’s publish action, so the person’s review rules apply.",
                          403);
    // Stays empty when the session has no agent sign-in or its credentials can't be read; both get
    // the same 401.
    std::optional<Credentials> credentials;
    if (session->agent_auth.load()) credentials = read_agent_credentials(agent_auth_dir(rt->data_dir, session->id));
    if (!credentials)
        return tool_error("authentication_required", "This session isn’t signed in to pellora. Reopen it from pellora.",
                          401);
    {
        std::lock_guard lock(session->meta_lock);
        if (credentials->user.id != session->meta.owner_user_id)
            return tool_error("not_allowed", "This session belongs to another pellora account.", 403);
    }
    // The access token is passed on together with rt->channels, so it must belong to the server
    // that store talks to. An address that yields no origin is refused as well.
    auto origin = channels::api_origin(credentials->api_url);
    if (!origin || *origin != rt->channels->api_base)
        return tool_error("channel_origin_mismatch",
                          "This session signs in to another pellora server than the one this app sends channel tokens to.",
                          403);

    // Index 0 holds the connections, index 1 the destinations, matching `keys`. A key that is
    // missing or null leaves its list empty; one that isn't a list of strings ends the request.
    std::vector<std::string> lists[2];
    const char* keys[2] = {"connections", "destinations"};
    for (int i = 0; i < 2; ++i) {
        auto it = body.find(keys[i]);
        if (it == body.end() || it->is_null()) continue;
        auto items = core::json_string_list(*it);
        if (!items) return tool_error("usage", "connections and destinations are lists of ids.", 400);
        lists[i] = std::move(*items);
    }
    std::uint64_t min_life = channels::agent_min_life_default_ms;
    if (auto it = body.find("minLifeMs"); it != body.end() && !it->is_null()) {
        // A fraction such as 1.5 and a negative number such as -1 are refused here. Testing the
        // sign first also matters for the unsigned read below, where -1 would turn into a huge
        // value. A number above the maximum is lowered to it, not refused.
        if (!it->is_number_integer() || *it < 0)
            return tool_error("usage", "minLifeMs is a number of milliseconds.", 400);
        min_life = std::min(it->get<std::uint64_t>(), channels::agent_min_life_max_ms);
    }

    auto handed = channels::channel_credentials_for_agent(*rt->channels, credentials->user.id, credentials->access_token,
                                                         lists[0], lists[1], min_life);
    if (handed) return tool_ok(std::move(*handed));
    const auto code = handed.error().code;
    // Gives the store's error codes an HTTP status. A code not listed here becomes 500, so a new
    // one needs its own row if callers should tell it apart.
    std::uint16_t status = code == "channel_refresh_failed"      ? 502
                           : code == "channel_store_unavailable" ? 503
                           : code == "channels_invalid_request"  ? 400
                                                                 : 500;
    return tool_error(code, handed.error().message, status);
}

// What a command that reads the web for the agent reads, in words, as the
// in-session command put it: asking the answer engines. None for the others.
std::optional<std::string> web_read_of(std::string_view word, const json& body) {
    if (word != "visibility_ask") return std::nullopt;
    // A missing `out` becomes null, which fails the string test below. The reference keeps the
    // temporary alive until the function returns. With out "a.json" the answer is "pellora
    // visibility ask --out a.json".
    const json& out = body.contains("out") ? body["out"] : json();
    return out.is_string() ? "pellora visibility ask --out " + out.get<std::string>() : "pellora visibility ask";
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
};

}  // namespace

// Entry point for a panel request. `body` is taken by value because the name of the command may be
// rewritten in it before the policy sees it.
ToolResult handle_panel_command(const std::shared_ptr<OpenSession>& session, std::string_view agent_id, json body,
                                CallerToken token) {
    // Copies `command` into `cmd` when `cmd` is missing or null. This comes before the gate, so
    // the policy and the dispatch below judge the same word. If both are set, `cmd` wins.
    if (body.is_object() && (!body.contains("cmd") || body["cmd"].is_null()) && body.contains("command"))
        body["cmd"] = body["command"];

    auto host = session_policy_host(*session);
    if (host) {
        if (auto refusal = host->gate_panel_command(*session, agent_id, body)) return tool_error("not_allowed", *refusal, 403);
    }

    // Stays null for a body that isn't an object or names no command; such a request falls through
    // to the usage error at the end.
    const json* cmd = body.is_object() && body.contains("cmd") ? &body["cmd"] : nullptr;
    if (cmd && cmd->is_string()) {
        // Refers to the string inside `body`, so `body` must not be changed from here on.
        const auto& word = cmd->get_ref<const std::string&>();
        // Before the command runs, so that nothing it reads reaches the
        // agent ahead of the mark.
        if (auto read = web_read_of(word, body); read && host) host->report_shell_read(*session, agent_id, std::move(*read));
        if (word == "channels.credentials") return channel_credentials(session, agent_id, body, token);
        // The visibility handler may decline by returning nothing. The word then goes on to the
        // table, which has no such entry, and ends as a usage error.
        if (word.starts_with("visibility_")) {
            auto rt = session->runtime.lock();
            if (rt && rt->visibility_panel)
                if (auto answer = rt->visibility_panel(session, agent_id, word, body)) return std::move(*answer);
        }
        // A word added to the table must be 3 to 21 bytes long, or the lookup never reaches it;
        // "ask" is right at the lower bound.
        if (word.size() >= 3 && word.size() <= 21) {
            for (const auto& command : panel_commands)
                if (command.word == word) return command.run(session, agent_id, body);
        }
    }
    return tool_error("usage", "Unknown panel command.", 400);
}

// Builds the answer from one copy of the metadata, so agent, project and views belong together
// even if the session changes meanwhile.
ToolResult session_info(const OpenSession& session, std::string_view agent_id) {
    SessionMeta copy = copy_session_meta(session);
    // JSON strings must be UTF-8, while a path may hold other bytes. A folder that can't be
    // written as a string makes the command fail with a 500.
    auto dir = path_to_json_string(session.folder);
    if (!dir) return tool_error("internal", dir.error(), 500);
    // An id that matches no agent isn't an error: the answer carries the id with a null name and
    // kind.
    auto agent = std::find_if(copy.agents.begin(), copy.agents.end(), [&](const AgentMeta& a) { return a.id == agent_id; });
    // Starts as an array, so a session without views answers [] and not null.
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
