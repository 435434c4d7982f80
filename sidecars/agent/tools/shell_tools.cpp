// Tools that go through the shell or stay inside this program: pellora (the
// app's own actions), wait (background jobs) and task (helpers).
#include <algorithm>
#include <chrono>

#include "host/shell_link.hpp"
#include "tools/action_events.hpp"
#include "tools/background_jobs.hpp"
#include "tools/tool_runs.hpp"

namespace pellora::agent {

using nlohmann::json;

// Sends one app action to the shell and turns the answer into an outcome. It can fail in two ways:
// the request itself fails, or the app answers with a status of 400 or more.
ToolOutcome run_pellora_tool(const json& args, ToolContext& context) {
    const json action = args.value("action", json());
    json members = {{"action", action},
                    {"args", args.contains("args") && args["args"].is_object() ? args["args"] : json::object()},
                    {"callId", context.call_id},
                    {"waitMs", context.init.settings.background_wait_ms}};
    const std::string name = action.is_string() ? action.get<std::string>() : std::string();
    auto answer = context.shell.request("pellora.call", std::move(members), &context.stop);
    if (!answer) {
        std::string reason = answer.error().message.empty() ? "The app refused that." : answer.error().message;
        return ToolOutcome::failed(reason, "action_failed", action_failure(name, reason, json()));
    }
    // An answer that isn't an object, or has no status, counts as 500 and so takes the failure
    // path below.
    int status = answer->is_object() ? answer->value("status", 500) : 500;
    json body = answer->is_object() ? answer->value("body", json()) : json();
    // A string body goes to the model without JSON quotes; any other body is written out as JSON,
    // a missing one as "null".
    std::string text = body.is_string() ? body.get<std::string>() : body.dump();
    // The model reads the app's answer as it came; the chat says which
    // action failed in the person's language.
    if (status >= 400) return ToolOutcome::failed(std::move(text), "action_failed", action_failure(name, body));
    if (context.note)
        for (const auto& event : action_events(name, body)) context.note(event);
    return ToolOutcome::text(std::move(text));
}

ToolOutcome run_wait_tool(const json& args, ToolContext& context) {
    std::vector<std::string> ids;
    // Entries that aren't strings are dropped, so a list of numbers ends up the same as no list.
    if (args.contains("jobs") && args["jobs"].is_array())
        for (const auto& id : args["jobs"])
            if (id.is_string()) ids.push_back(id);
    long long timeout = args.value("timeoutMs", json()).is_number_integer() ? args["timeoutMs"].get<long long>() : 60000;
    // A missing or non-integer timeout has become one minute by now; -5 turns into 0 and 900000
    // into 600000, ten minutes.
    timeout = std::clamp<long long>(timeout, 0, 600000);
    // Named ids go on to wait_for even when nothing is running; only a call without ids ends here.
    if (ids.empty() && context.jobs.running_ids().empty()) return ToolOutcome::text("No background jobs are running.");
    json states = context.jobs.wait_for(ids, std::chrono::milliseconds(timeout), context.stop);
    return ToolOutcome::text(states.dump(2));
}

ToolOutcome run_task_tool(const json& args, ToolContext& context) {
    if (!context.run_helper) return ToolOutcome::failed("A helper can’t start helpers of its own.", "helper_nested");
    // The type is tested before the text is taken, because get on a non-string throws.
    if (!args.contains("prompt") || !args["prompt"].is_string() || args["prompt"].get<std::string>().empty())
        return ToolOutcome::failed("Say what the helper is to do.", "no_prompt");
    return context.run_helper(args, context);
}

}  // namespace pellora::agent
