// Helpers: the task tool's sub-agents, run with their profile's tools in a
// job of their own, never starting helpers themselves.
#include <cstdio>
#include <thread>

#include "host/host.hpp"
#include "host/model_context.hpp"
#include "providers/content_blocks.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// What a helper did, for its report: a step per tool call and its last
// words. Its records (a card it waits on, the web it read) go to the chat.
class HelperObserver : public LoopObserver {
public:
    // The output function is held by reference, so it must outlive the observer; the observer is a
    // local of one try inside the job that was given it.
    HelperObserver(const BackgroundJobs::Output& output, ChatNote record) : m_output(output), m_record(std::move(record)) {}

    void message_started(const json&) override {}
    void message_changed(const json&) override {}
    // The last message with text becomes the report. A later message without text, such as one
    // with only tool calls, leaves it as it was.
    void message_ended(const json& message) override {
        std::string text = text_of_blocks(message.value("content", json::array()));
        if (!text.empty()) m_report = text;
        if (message.value("stopReason", "") == "error") m_error = message.value("errorMessage", "");
    }
    void tool_started(const json& call) override {
        const json args = call.value("arguments", json::object());
        std::string detail;
        // The first of these names that holds a text describes the step, so a call with both
        // "path" and "command" is listed by its path.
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
    void note(const json& data) override { m_record(data); }

    std::string m_report;
    std::string m_error;
    json m_steps = json::array();

private:
    const BackgroundJobs::Output& m_output;
    ChatNote m_record;
};

// A helper that can't get its first answer from the model is tried again a
// few times, a little later each time; then it is held until the person
// retries it, since a key, a limit or the network usually needs them first.
constexpr int start_tries = 5;
// Try n waits n-1 of these pauses first: 0, 250, 500, 750 and 1000 ms, or 2.5 seconds over five
// tries. Waiting in short pieces lets a stop be noticed within about one pause.
constexpr auto try_pause = std::chrono::milliseconds(250);

// The store value that keeps held tasks across restarts: id → {prompt, profile}.
constexpr const char* held_tasks_key = "heldTasks";

}  // namespace

// The returned function runs after the caller is gone, so it owns its task and model. It ends in
// one of three ways: stopped before a try, finished after a run, or held once all tries are used
// up. A helper stopped before a try isn't held.
BackgroundJobs::Work Host::helper_work(HelperTask task, ResolvedModel model) {
    return [this, task = std::move(task), model = std::move(model)](const std::atomic<bool>& stop,
                                                                   const BackgroundJobs::Output& output) {
        std::vector<std::string> tools = helper_tool_names(task.profile);
        std::string instructions = system_prompt(m_init) + "\nYou are a " + task.profile +
                                   " helper of the pellora agent. Do the task you are given with your tools, then "
                                   "report what you found or made, briefly.";
        std::string error;
        for (int attempt = 1; attempt <= start_tries; ++attempt) {
            // Each try waits a pause longer than the last, cut short by a stop.
            for (int pause = 1; pause < attempt && !stop.load(); ++pause) std::this_thread::sleep_for(try_pause);
            if (stop.load()) return JobResult{"The helper was stopped before it started.", false, true, {{"steps", json::array()}}};
            // The key is asked for again on each try, and a failure to get it uses up a try like a
            // failed first answer.
            auto credential = credential_for(model.provider.id);
            if (!credential) {
                error = "couldn’t get the key: " + credential.error();
                continue;
            }
            // A new observer for each try keeps the steps and errors of a failed one out of the
            // final report.
            HelperObserver observer(output, [this](const json& data) { record_event(data); });
            LoopSetup setup{m_init, m_shell, m_http, m_jobs, model, *credential, instructions, tools,
                            Caller{1, task.profile}, {{"resumed", false}}, m_init.settings.step_limit, nullptr};
            // The helper starts from its prompt alone and sees nothing of the chat, so the prompt
            // has to carry all it needs.
            json messages = json::array({user_message(task.prompt)});
            LoopResult result = run_agent_loop(setup, messages, observer, stop);
            // Only a failure before the first completed round is tried again. After that, tools
            // may already have changed things, and a new start could do them twice, so the failure
            // is reported instead.
            if (result.end == LoopEnd::Failed && result.rounds == 0) {
                error = observer.m_error;
                continue;
            }
            JobResult done;
            done.stopped = result.end == LoopEnd::Stopped;
            // An end that is neither Done nor Failed, such as a stop, counts as failed only if no
            // report was written. Done without a report is no failure; it gets the fixed text
            // below.
            done.failed = result.end == LoopEnd::Failed || (result.end != LoopEnd::Done && observer.m_report.empty());
            done.text = !observer.m_error.empty() ? "The helper failed: " + observer.m_error
                        : observer.m_report.empty() ? "The helper ended without a report."
                                                    : observer.m_report;
            done.details = {{"steps", observer.m_steps}};
            return done;
        }
        // The task is stored before the result names its id, so the person can retry it as soon as
        // they read of it. The error is that of the last try.
        hold_task(task, error);
        return JobResult{"The helper couldn’t start after " + std::to_string(start_tries) + " tries (" + error +
                             "). It is held as task " + task.id +
                             " until the person retries it; its report then comes as a message.",
                         true, false, {{"steps", json::array()}, {"taskId", task.id}, {"held", true}}};
    };
}

ToolOutcome Host::run_helper(const json& args, ToolContext& context) {
    // Asking with a JSON default avoids the exception value() throws on another type. A missing,
    // non-text or empty profile becomes "research".
    std::string profile = args.value("profile", json()).is_string() ? args["profile"].get<std::string>() : "research";
    if (profile.empty()) profile = "research";
    if (helper_tool_names(profile).empty())
        return ToolOutcome::failed("“" + profile + "” isn’t a kind of helper: use research, reviewer or maker.", "unknown_helper",
                                   {{"profile", profile}});
    // The call's id becomes the task's id, the key it is held under and later retried by.
    HelperTask task{context.call_id, args.value("prompt", ""), profile};
    std::string id = m_jobs.start("task", task.prompt.substr(0, 200), helper_work(task, context.model), context.output);
    auto wait = std::chrono::milliseconds(m_init.settings.background_wait_ms);
    // With the default wait of 20000 ms, a helper that ends after 5 seconds gives its report as
    // this call's result. One that needs 30 seconds returns the background note below, and its job
    // goes on.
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

// Reading, changing and writing happen under one lock, so two helpers held at once don't overwrite
// each other's entry. The change runs with m_lock held and must not take it again. A stored value
// that isn't an object is replaced by an empty one, and a failed write is only logged.
void Host::update_held_tasks(const std::function<void(json&)>& change) {
    std::lock_guard guard(m_lock);
    json held = m_store->value(held_tasks_key).value_or(json::object());
    if (!held.is_object()) held = json::object();
    change(held);
    if (auto stored = m_store->set_value(held_tasks_key, held); !stored)
        std::fprintf(stderr, "pellora-agent: can't keep the held tasks: %s\n", stored.error().c_str());
}

void Host::hold_task(const HelperTask& task, const std::string& error) {
    // This releases m_lock before the event is recorded, and the event follows the storing so that
    // it names a task already kept.
    update_held_tasks([&](json& held) { held[task.id] = {{"prompt", task.prompt}, {"profile", task.profile}}; });
    record_event({{"type", "task_parked"}, {"taskId", task.id}, {"kind", "task"}, {"about", task.prompt.substr(0, 120)},
                  {"error", error}});
}

// Works on a copy read under the lock, which is released before update_held_tasks takes it again.
// All checks that can refuse come before the task is removed, so a refused retry leaves it held.
std::expected<json, ProtocolError> Host::retry_task(const std::string& task_id) {
    json held;
    std::optional<ModelChoice> choice;
    {
        std::lock_guard guard(m_lock);
        held = m_store->value(held_tasks_key).value_or(json::object());
        choice = m_model;
    }
    auto found = held.is_object() ? held.find(task_id) : held.end();
    if (found == held.end() || !found->is_object())
        return std::unexpected(ProtocolError{"not_found", "That task isn’t waiting to be retried."});
    // Without a model the task stays held for a later retry.
    if (!choice) return std::unexpected(ProtocolError{"no_provider", "Choose a model for the pellora agent first."});
    auto model = resolve_model(m_init.providers, *choice);
    if (!model) return std::unexpected(ProtocolError{"no_provider", model.error()});

    HelperTask task{task_id, found->value("prompt", ""), found->value("profile", "research")};
    // Must come before the job starts: if the helper can't start again, hold_task stores it under
    // this same id, and removing it later would lose that new entry.
    update_held_tasks([&](json& tasks) { tasks.erase(task_id); });
    record_event({{"type", "task_retried"}, {"taskId", task_id}});
    // Started straight in the background, since no tool call waits for the result and this thread
    // must go on reading commands.
    std::string job = m_jobs.start_in_background("task", task.prompt.substr(0, 200), helper_work(task, *model));
    return json{{"taskId", task_id}, {"helper", job}};
}

}  // namespace pellora::agent
