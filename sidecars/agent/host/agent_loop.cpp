#include "host/agent_loop.hpp"

#include <expected>

#include "core/clock.hpp"
#include "host/shell_link.hpp"
#include "providers/model_stream.hpp"
#include "tools/web_mark.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

class ObserverSink : public StreamSink {
public:
    ObserverSink(const LoopSetup& setup, LoopObserver& observer) : m_setup(setup), m_observer(observer) {}
    void started(const json& message) override { m_observer.message_started(message); }
    void changed(const json& changes) override { m_observer.message_changed(changes); }
    void searched(const std::string& query) override {
        // The provider searched by itself: nothing could be asked first, so
        // the conversation is marked as having read the web at once. The
        // answer goes on whatever the shell says.
        (void)report_web_read(m_setup.shell, m_setup.caller, "web_search", query, [this](const json& data) { m_observer.note(data); });
    }

private:
    const LoopSetup& m_setup;
    LoopObserver& m_observer;
};

json tool_definitions(const std::vector<std::string>& names) {
    json tools = json::array();
    for (const auto& name : names)
        if (const ToolSpec* spec = find_tool(name))
            tools.push_back({{"name", spec->name}, {"description", spec->description}, {"parameters", spec->parameters}});
    return tools;
}

bool offers(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

json result_message(const json& call, const ToolOutcome& outcome) {
    json message = {{"role", "toolResult"},
                    {"toolCallId", call.value("id", "")},
                    {"toolName", call.value("name", "")},
                    {"content", outcome.content},
                    {"isError", outcome.is_error},
                    {"timestamp", core::now_millis()}};
    if (!outcome.details.is_null()) message["details"] = outcome.details;
    return message;
}

// The simple commands of the line the answer counts ("segments"), 1 when it
// doesn't say.
unsigned line_commands(const json& decision) {
    auto found = decision.find("segments");
    if (found == decision.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() == 0) return 1;
    return static_cast<unsigned>(std::min<std::uint64_t>(found->get<std::uint64_t>(), 1U << 16));
}

// The commands of a confined line that run outside the fence (its
// "outside"): where each starts, its words and which are patterns, and
// whether the allowlist knows it. A malformed one leaves the line to start
// nothing outside, so that bash runs its words fenced.
std::vector<OutsideCommand> outside_commands(const json& confine) {
    std::vector<OutsideCommand> out;
    auto listed = confine.is_object() ? confine.find("outside") : confine.end();
    if (listed == confine.end() || !listed->is_array()) return out;
    for (const auto& entry : *listed) {
        if (!entry.is_object()) return {};
        OutsideCommand command;
        auto at = entry.find("at"), words = entry.find("words"), patterns = entry.find("patterns");
        if (at == entry.end() || !at->is_number_unsigned() || words == entry.end() || !words->is_array() ||
            words->empty() || patterns == entry.end() || !patterns->is_array() || patterns->size() != words->size())
            return {};
        command.at = at->get<std::size_t>();
        for (const auto& word : *words) {
            if (!word.is_string()) return {};
            command.words.push_back(word.get<std::string>());
        }
        for (const auto& pattern : *patterns) command.patterns.push_back(pattern.is_boolean() && pattern.get<bool>());
        // Unsaid counts as a command of the allowlist, which keeps terminals shut.
        auto allowlisted = entry.find("allowlisted");
        command.allowlisted = allowlisted == entry.end() || !allowlisted->is_boolean() || allowlisted->get<bool>();
        out.push_back(std::move(command));
    }
    return out;
}

// What the shell's "allow" says beyond itself: a call the built-in allowlist
// alone let through carries "confine", with whether the conversation is
// tainted (a malformed member counts as tainted) and the programs the line
// names (plain names only); one it let through beside the in-session command
// carries "limits". Both count the line's commands.
std::optional<ConfinementNeed> confinement_of(const json& decision) {
    auto found = decision.find("confine");
    if (found == decision.end() || found->is_null()) {
        // "limits": a line beside the in-session command, run as it is but
        // for memory and processor time.
        auto limits = decision.find("limits");
        if (limits != decision.end() && limits->is_boolean() && limits->get<bool>()) {
            ConfinementNeed need;
            need.kernel = false;
            need.commands = line_commands(decision);
            return need;
        }
        return std::nullopt;
    }
    auto tainted = found->is_object() ? found->find("tainted") : found->end();
    bool clean = found->is_object() && tainted != found->end() && tainted->is_boolean() && !tainted->get<bool>();
    ConfinementNeed need{!clean};
    auto programs = found->is_object() ? found->find("programs") : found->end();
    if (programs != found->end() && programs->is_array())
        for (const auto& name : *programs)
            if (name.is_string() && !name.get<std::string>().empty() && name.get<std::string>().find('/') == std::string::npos)
                need.programs.push_back(name.get<std::string>());
    need.commands = line_commands(decision);
    need.outside = outside_commands(*found);
    auto clock = found->is_object() ? found->find("clock") : found->end();
    need.clock = clock == found->end() || !clock->is_boolean() || clock->get<bool>();
    return need;
}

// Whether the shell lets the call run, and how; a refusal's reason otherwise.
// Any failure to get an answer counts as a refusal. A call the person
// allowed runs as it is.
std::expected<std::optional<ConfinementNeed>, std::string> permission(const LoopSetup& setup, const json& call,
                                                                      LoopObserver& observer,
                                                                      const std::atomic<bool>& stop) {
    std::string call_id = call.value("id", "");
    json decide = {{"callId", call_id},
                   {"tool", call.value("name", "")},
                   {"args", call.value("arguments", json::object())},
                   {"conversation", setup.conversation},
                   {"depth", setup.caller.depth}};
    if (setup.caller.depth > 0) {
        decide["trigger"] = "child";
        decide["profile"] = setup.caller.profile.value_or("research");
    }
    auto decision = setup.shell.request("policy.decide", decide, &stop);
    if (!decision)
        return std::unexpected("The app couldn’t decide on this call, so it didn’t run: " + decision.error().message);
    std::string verdict = decision->is_object() ? decision->value("decision", "") : "";
    if (verdict == "allow") {
        // A call that runs without a card may still be what marks the
        // conversation (the in-session command asking answer engines).
        if (const json taint = decision->value("taint", json()); taint.is_object())
            observer.note(web_mark_event(taint.value("source", ""), taint.value("detail", ""), call.value("name", ""), setup.caller));
        return confinement_of(*decision);
    }
    if (verdict != "ask")
        return std::unexpected(decision->is_object() ? decision->value("reason", "The app refused this call.")
                                                     : "The app refused this call.");

    json asked = decision->value("approval", json::object());
    if (!asked.is_object()) asked = json::object();
    asked["type"] = "approval_asked";
    asked["callId"] = call_id;
    observer.note(asked);
    auto answer = setup.shell.request("policy.wait", {{"callId", call_id}}, &stop);
    if (!answer)
        return std::unexpected("The call didn’t run: " + (answer.error().code == "cancelled" ? std::string("the turn was stopped.")
                                                                                             : answer.error().message));
    json answered = {{"type", "approval_answered"}, {"callId", call_id}, {"answer", answer->value("answer", "")}};
    if (answer->contains("rule")) answered["rule"] = (*answer)["rule"];
    observer.note(answered);
    if (answer->value("decision", "") != "allow")
        return std::unexpected(answer->value("reason", "The person declined this call."));
    // Allowing a call that reads the web (a curl command) marked the
    // conversation on the shell's side.
    if (const json taint = answer->value("taint", json()); taint.is_object())
        observer.note(web_mark_event(taint.value("source", ""), taint.value("detail", ""), call.value("name", ""), setup.caller));
    return std::nullopt;
}

// A call that never ran (refused, not allowed, or stopped first): its result
// says so, so the chat doesn't show it as run.
ToolOutcome not_run(std::string reason) {
    ToolOutcome outcome = ToolOutcome::text(std::move(reason), true);
    outcome.details = {{"ran", false}};
    return outcome;
}

constexpr const char* stopped_before_running = "The call didn’t run: the turn was stopped.";

ToolOutcome run_call(const LoopSetup& setup, const json& call, LoopObserver& observer, const std::atomic<bool>& stop) {
    std::string name = call.value("name", "");
    const ToolSpec* spec = offers(setup.tool_names, name) ? find_tool(name) : nullptr;
    if (!spec) return not_run("“" + name + "” isn’t a tool you have here.");
    auto permitted = permission(setup, call, observer, stop);
    if (!permitted) return not_run(permitted.error());
    if (stop.load()) return not_run(stopped_before_running);
    std::string call_id = call.value("id", "");
    ToolContext context{setup.init,
                        setup.shell,
                        setup.http,
                        setup.jobs,
                        setup.model,
                        setup.caller,
                        call_id,
                        stop,
                        [&observer, call_id](std::string_view chunk) { observer.tool_output(call_id, chunk); },
                        [&observer](const json& data) { observer.note(data); },
                        setup.run_helper,
                        *permitted};
    json args = call.value("arguments", json::object());
    return spec->run(args.is_object() ? args : json::object(), context);
}

}  // namespace

LoopResult run_agent_loop(const LoopSetup& setup, json& messages, LoopObserver& observer, const std::atomic<bool>& stop) {
    ObserverSink sink(setup, observer);
    LoopResult result;
    for (;;) {
        ModelRequest request;
        request.model = setup.model;
        request.system_prompt = setup.system_prompt;
        request.messages = messages;
        request.tools = tool_definitions(setup.tool_names);
        request.credential = setup.credential;
        const std::string& api = setup.model.provider.api;
        request.provider_web_search =
            offers(setup.tool_names, "web_search") && (api == api_anthropic_messages || api == api_openai_responses);
        json message = stream_model_answer(setup.http, request, sink, stop);
        observer.message_ended(message);
        messages.push_back(message);
        result.last_message = message;

        std::string reason = message.value("stopReason", "");
        if (reason == "error") {
            result.end = LoopEnd::Failed;
            return result;
        }
        if (reason == "aborted") {
            result.end = LoopEnd::Stopped;
            return result;
        }
        json calls = json::array();
        for (const auto& block : message["content"])
            if (block.value("type", "") == "toolCall") calls.push_back(block);
        if (reason != "toolUse" || calls.empty()) {
            result.end = LoopEnd::Done;
            return result;
        }
        for (const auto& call : calls) {
            observer.tool_started(call);
            ToolOutcome outcome = stop.load() ? not_run(stopped_before_running) : run_call(setup, call, observer, stop);
            json done = result_message(call, outcome);
            messages.push_back(done);
            observer.tool_ended(call, done);
        }
        if (stop.load()) {
            result.end = LoopEnd::Stopped;
            return result;
        }
        if (++result.rounds >= setup.step_limit) {
            result.end = LoopEnd::StepLimit;
            return result;
        }
    }
}

}  // namespace pellora::agent
