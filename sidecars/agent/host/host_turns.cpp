// Runs of the chat agent: one per input, one at a time.
#include <cstdio>
#include <mutex>

#include "core/clock.hpp"
#include "host/host.hpp"
#include "host/model_context.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// Output of a running tool as the chat shows it: at most this much, the
// oldest part dropped first.
constexpr std::size_t shown_output = 64 * 1024;

// The chat's view of the agent's own loop: every message and tool result
// becomes an entry, every step an event.
class ChatObserver : public LoopObserver {
public:
    // The observer keeps a reference to the conversation, so the conversation has to outlive it.
    // run_input makes a new observer for each run, and with it an empty set of output buffers.
    ChatObserver(LiveConversation& conversation, std::function<void(json)> record)
        : m_conversation(conversation), m_record(std::move(record)) {}

    void message_started(const json& message) override { m_conversation.begin_message(message); }
    void message_changed(const json& changes) override { m_conversation.update_message(changes); }
    // Stores the finished answer as one entry, then counts its tokens. A store failure is only
    // logged, and the tokens are counted all the same.
    void message_ended(const json& message) override {
        json entry = make_entry("pi.assistant");
        entry["model"] = json::array({message});
        if (auto stored = m_conversation.end_message(entry); !stored)
            std::fprintf(stderr, "pellora-agent: can't store an answer: %s\n", stored.error().c_str());
        const json usage = message.value("usage", json::object());
        // Adds nothing when all four counters are zero or missing, so an answer made by
        // error_answer leaves no empty counters behind, such as a set under the model name "".
        if (usage.value("input", 0) || usage.value("output", 0) || usage.value("cacheRead", 0) || usage.value("cacheWrite", 0))
            m_conversation.add_usage(message.value("model", ""), usage);
    }
    void tool_started(const json& call) override {
        // Held across the call into the conversation too, here and in tool_output, so the order of
        // locks is this one first, then the conversation's.
        std::lock_guard guard(m_lock);
        // Creates the buffer or empties an old one. tool_output drops the chunks of a call that
        // has no buffer, so this has to come first.
        m_outputs[call.value("id", "")].clear();
        m_conversation.tool_started(call.value("id", ""), call.value("name", ""), call.value("arguments", json::object()));
    }
    void tool_output(const std::string& call_id, std::string_view chunk) override {
        std::lock_guard guard(m_lock);
        auto found = m_outputs.find(call_id);
        if (found == m_outputs.end()) return;  // the call has ended; its job goes on unseen
        std::string& output = found->second;
        // While the output fits, the chat gets just the new chunk. Once the front is cut, an
        // append can't describe the change, and the update becomes the whole remaining text under
        // "set".
        json update = {{"append", chunk}};
        output.append(chunk);
        if (output.size() > shown_output) {
            // With 65,530 bytes held and a chunk of 20, the output is 65,550 bytes and trim starts
            // at 14. Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves on
            // past them and the kept text doesn't begin inside one.
            std::size_t trim = output.size() - shown_output;
            while (trim < output.size() && (static_cast<unsigned char>(output[trim]) & 0xC0) == 0x80) ++trim;
            output.erase(0, trim);
            update = {{"set", output}};
        }
        m_conversation.tool_output(call_id, update, output);
    }
    void tool_ended(const json& call, const json& result) override {
        {
            // Waits for a tool_output under way and then drops the buffer, so no update of this
            // call follows its end event.
            std::lock_guard guard(m_lock);
            m_outputs.erase(call.value("id", ""));
        }
        json entry = make_entry("pi.tool-result");
        entry["model"] = json::array({result});
        if (auto stored = m_conversation.tool_ended(call.value("id", ""), entry); !stored)
            std::fprintf(stderr, "pellora-agent: can't store a tool result: %s\n", stored.error().c_str());
    }
    void note(const json& data) override { m_record(data); }

private:
    LiveConversation& m_conversation;
    std::function<void(json)> m_record;
    std::mutex m_lock;
    std::map<std::string, std::string> m_outputs;
};

// Shaped like an answer of the loop, so it can go through message_ended. The stopReason "error"
// makes model_messages skip it: the chat keeps the failure, the model isn't sent it.
json error_answer(const std::string& provider, const std::string& model, const std::string& message) {
    return {{"role", "assistant"},
            {"content", json::array()},
            {"provider", provider},
            {"model", model},
            {"stopReason", "error"},
            {"errorMessage", message},
            {"usage", {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}}},
            {"timestamp", core::now_millis()}};
}

}  // namespace

void Host::work_loop() {
    for (;;) {
        PendingInput input;
        {
            // The lock covers only the taking of the input. run_input and credential_for lock
            // m_lock themselves, so it must be free before the run begins.
            std::unique_lock guard(m_lock);
            m_work.wait(guard, [&] { return !m_queue.empty(); });
            input = std::move(m_queue.front());
            m_queue.pop_front();
        }
        run_input(input);
    }
}

// Both kinds of entry carry the text as a user message under "model", so model_messages sends them
// alike. An input from elsewhere than the chat also keeps its data, with the source written into
// it.
json Host::input_entry(const PendingInput& input) const {
    json message = user_message(input.text);
    if (input.source == "chat") {
        json entry = make_entry("pi.user");
        entry["requestId"] = input.request_id;
        entry["model"] = json::array({message});
        return entry;
    }
    json entry = make_entry("pellora.input");
    json data = input.data;
    data["source"] = input.source;
    entry["requestId"] = input.request_id;
    entry["data"] = std::move(data);
    entry["model"] = json::array({message});
    return entry;
}

// The entry has no "model" member, so an event stays out of what the model is sent.
void Host::record_event(json data) {
    data["at"] = core::now_millis();
    json entry = make_entry("pellora.event");
    entry["data"] = std::move(data);
    if (auto stored = m_conversation.append(entry); !stored)
        std::fprintf(stderr, "pellora-agent: can't store an event: %s\n", stored.error().c_str());
}

// start_run stores the value "run" and end_run clears it, so a value found here belongs to a run
// that didn't reach its end. This has to happen before the first start_run, or a live run would be
// taken for an interrupted one.
void Host::note_interruption() {
    if (!m_store->value("run")) return;
    const std::string& last_exit = m_init.settings.last_exit;
    // After another kind of exit the leftover value is cleared without an event, and m_resumed
    // stays as it was.
    if (last_exit == "quit" || last_exit == "crash") {
        record_event({{"type", "interrupted"}, {"by", last_exit}});
        m_resumed = true;
    }
    (void)m_store->clear_value("run");
}

std::expected<json, std::string> Host::credential_for(const std::string& provider) {
    {
        std::lock_guard guard(m_lock);
        if (auto found = m_credentials.find(provider); found != m_credentials.end()) return found->second;
    }
    // Asked without the lock, because the request blocks until the shell answers. Two callers may
    // therefore both ask, and the later answer replaces the earlier one. A failure isn't kept, so
    // the next call asks again.
    auto answer = m_shell.request("cred.read", {{"providerId", provider}});
    if (!answer) return std::unexpected(answer.error().message);
    std::lock_guard guard(m_lock);
    m_credentials[provider] = *answer;
    return *answer;
}

void Host::run_input(const PendingInput& input) {
    m_stop_turn = false;
    json entry = input_entry(input);
    // Names the input by its request id, or by the entry's own id when it came without one.
    m_conversation.start_run(json::array({input.request_id.empty() ? entry["id"] : json(input.request_id)}));
    // Has to precede model_messages below, which reads the stored entries: that is how the new
    // input reaches the model.
    if (auto stored = m_conversation.append(entry); !stored)
        std::fprintf(stderr, "pellora-agent: can't store a message: %s\n", stored.error().c_str());

    std::optional<ModelChoice> choice;
    bool resumed = false;
    {
        std::lock_guard guard(m_lock);
        choice = m_model;
        resumed = m_resumed;
    }
    ChatObserver observer(m_conversation, [this](json data) { record_event(std::move(data)); });
    // Ends the run with an error answer. These exits come before m_resumed is cleared, so the next
    // run that gets as far as the loop is still told that it was resumed.
    auto fail = [&](const std::string& provider, const std::string& model, const std::string& message) {
        observer.message_ended(error_answer(provider, model, message));
        m_conversation.end_run();
    };
    if (!choice) return fail("", "", "Choose a model for the pellora agent first.");
    auto model = resolve_model(m_init.providers, *choice);
    if (!model) return fail(choice->provider, choice->model, model.error());
    auto credential = credential_for(choice->provider);
    if (!credential) return fail(choice->provider, choice->model, "Couldn’t get the key for " + model->provider.name + ": " + credential.error());

    LoopSetup setup{m_init, m_shell, m_http, m_jobs, *model, *credential, system_prompt(m_init),
                    {"bash", "read", "look", "write", "edit", "pellora", "web_fetch", "web_search", "task", "wait"},
                    Caller{}, {{"resumed", resumed}}, m_init.settings.step_limit,
                    [this](const json& args, ToolContext& context) { return run_helper(args, context); }};
    if (input.source == "job") setup.conversation["source"] = "job";
    json messages = model_messages(m_conversation.entries());
    LoopResult result = run_agent_loop(setup, messages, observer, m_stop_turn);
    // Recorded before end_run, so the event falls within the run it is about.
    if (result.end == LoopEnd::StepLimit) record_event({{"type", "step_limit"}, {"rounds", result.rounds}});
    if (result.end == LoopEnd::Done) compact_if_needed(*model, *credential, result.last_message, entry["id"]);
    {
        std::lock_guard guard(m_lock);
        m_resumed = false;
    }
    m_conversation.end_run();
}

void Host::job_ended_in_background(const FinishedJob& job) {
    // A stopped job is told as stopped and not as failed, even when its result has both flags set.
    json event = {{"type", "job_finished"},
                  {"jobId", job.id},
                  {"about", job.about},
                  {"stopped", job.result.stopped},
                  {"failed", job.result.failed && !job.result.stopped}};
    if (!job.helper.empty()) {
        event["helper"] = job.helper;
    } else {
        event["summary"] = "“" + job.about.substr(0, 120) + "” ended" + (job.result.failed ? " with a failure" : "");
    }
    record_event(event);
    // A job is stopped only when the person pressed Stop (or the agent
    // ends): its report would start the work they just stopped again.
    if (job.result.stopped) return;
    std::string what = job.helper.empty() ? "The background command “" + job.about + "” (" + job.id + ")" : "The helper " + job.id;
    // The source "job" makes input_entry write a "pellora.input" entry instead of "pi.user", and
    // run_input passes it on to the loop's setup.
    queue_input({"job:" + job.id, what + " ended.\n\n" + job.result.text, "job", {{"jobId", job.id}}});
}

}  // namespace pellora::agent
