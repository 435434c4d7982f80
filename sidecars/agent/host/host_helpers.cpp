// Helpers: the task tool's sub-agents, run with their profile's tools in a
// job of their own, never starting helpers themselves.
#include "host/host.hpp"
#include "host/model_context.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// What a helper did, for its report: a step per tool call and its last words.
class HelperObserver : public LoopObserver {
public:
    explicit HelperObserver(const BackgroundJobs::Output& output) : m_output(output) {}

    void message_started(const json&) override {}
    void message_changed(const json&) override {}
    void message_ended(const json& message) override {
        std::string text;
        for (const auto& block : message.value("content", json::array()))
            if (block.value("type", "") == "text") text += block.value("text", "");
        if (!text.empty()) m_report = text;
        if (message.value("stopReason", "") == "error") m_error = message.value("errorMessage", "");
    }
    void tool_started(const json& call) override {
        const json args = call.value("arguments", json::object());
        std::string detail;
        for (const char* name : {"path", "command", "url", "query", "action"})
            if (args.contains(name) && args[name].is_string()) {
                detail = args[name].get<std::string>().substr(0, 120);
                break;
            }
        m_steps.push_back({{"tool", call.value("name", "")}, {"detail", detail}});
        if (m_output) m_output(call.value("name", "") + " " + detail + "\n");
    }
    void tool_output(const std::string&, std::string_view) override {}
    void tool_ended(const json&, const json&) override {}
    void note(const json&) override {}
    void searched(const std::string&) override {}

    std::string m_report;
    std::string m_error;
    json m_steps = json::array();

private:
    const BackgroundJobs::Output& m_output;
};

}  // namespace

ToolOutcome Host::run_helper(const json& args, ToolContext& context) {
    std::string prompt = args.value("prompt", "");
    std::string profile = args.value("profile", json()).is_string() ? args["profile"].get<std::string>() : "research";
    if (profile.empty()) profile = "research";
    std::vector<std::string> tools = helper_tool_names(profile);
    if (tools.empty()) return ToolOutcome::text("“" + profile + "” isn’t a kind of helper: use research, reviewer or maker.", true);
    auto credential = credential_for(context.model.provider.id);
    if (!credential) return ToolOutcome::text("The helper couldn’t start: " + credential.error(), true);

    ResolvedModel model = context.model;
    json conversation = {{"resumed", false}};
    std::string id = m_jobs.start(
        "task", prompt.substr(0, 200), "",
        [this, prompt, profile, tools, model, credential = *credential, conversation](const std::atomic<bool>& stop,
                                                                                   const BackgroundJobs::Output& output) {
            HelperObserver observer(output);
            std::string instructions = system_prompt(m_init) +
                                       "\nYou are a " + profile + " helper of the pellora agent. Do the task you are given "
                                       "with your tools, then report what you found or made, briefly.";
            LoopSetup setup{m_init, m_shell, m_http, m_jobs, model, credential, instructions, tools,
                            Caller{1, profile}, conversation, m_init.settings.step_limit, nullptr};
            json messages = json::array({user_message(prompt)});
            LoopResult result = run_agent_loop(setup, messages, observer, stop);
            JobResult done;
            done.stopped = result.end == LoopEnd::Stopped;
            done.failed = result.end == LoopEnd::Failed || (result.end != LoopEnd::Done && observer.m_report.empty());
            done.text = !observer.m_error.empty() ? "The helper failed: " + observer.m_error
                        : observer.m_report.empty() ? "The helper ended without a report."
                                                    : observer.m_report;
            done.details = {{"steps", observer.m_steps}};
            return done;
        },
        context.output);
    auto wait = std::chrono::milliseconds(m_init.settings.background_wait_ms);
    if (auto result = m_jobs.wait_or_background(id, wait, context.stop)) {
        ToolOutcome outcome = ToolOutcome::text(result->text, result->failed);
        outcome.details = result->details;
        outcome.details["helper"] = id;
        return outcome;
    }
    ToolOutcome outcome = ToolOutcome::text("The helper goes on in the background as " + id +
                                            ". Its report comes as a message when it ends; carry on meanwhile.");
    outcome.details = {{"helper", id}, {"background", true}, {"steps", json::array()}};
    return outcome;
}

}  // namespace pellora::agent
