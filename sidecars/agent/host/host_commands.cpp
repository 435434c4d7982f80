// The host's side of the protocol: the first lines and the shell's commands.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "host/host.hpp"
#include "host/model_context.hpp"
#include "tools/command_runner.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// Gives an empty text for a missing member and for one of another type, where json's own value()
// would throw on the wrong type.
std::string text_of(const json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// No model becomes JSON null, and an empty thinking level is left out rather than sent as "".
json model_json(const std::optional<ModelChoice>& model) {
    if (!model) return nullptr;
    json out = {{"provider", model->provider}, {"model", model->model}};
    if (!model->thinking_level.empty()) out["thinkingLevel"] = model->thinking_level;
    return out;
}

}  // namespace

// Members are built in the order host.hpp declares them, not the order written here. m_init must
// come before m_model and m_store before m_conversation, because the later ones read the earlier
// ones after the parameters were moved from.
Host::Host(HostInit init, std::unique_ptr<ConversationStore> store, LineWriter& out)
    : m_init(std::move(init)),
      m_store(std::move(store)),
      m_out(out),
      m_shell(out),
      m_conversation(*m_store, out),
      m_jobs([this](const FinishedJob& job) { job_ended_in_background(job); }),
      m_model(m_init.model) {}

// The interruption is noted before the snapshot goes out, and the worker starts after both. Runs
// have their own thread so that this one keeps reading: an abort or a "res" line can then arrive
// while a run is under way.
void Host::serve(LineReader& input) {
    note_interruption();
    m_out.write_line(R"({"t":"ready"})");
    m_conversation.send_snapshot();
    std::thread([this] { work_loop(); }).detach();
    while (auto text = input.next()) {
        // With exceptions turned off, broken text gives a discarded value, which is not an object
        // and so is skipped below.
        json line = json::parse(*text, nullptr, false);
        // Lines that aren't JSON objects are skipped, as the protocol says.
        if (line.is_object()) handle_line(line);
    }
    shut_down();
}

void Host::handle_line(const json& line) {
    std::string kind = text_of(line, "t");
    if (kind == "res") {
        m_shell.take_answer(line);
    } else if (kind == "cmd") {
        handle_command(line.value("id", json()), text_of(line, "op"), line);
    }
}

// Runs on the reading thread. Every command except "shutdown" gets exactly one reply, an ack or a
// refusal, so a new branch must keep to that on each path.
void Host::handle_command(const json& id, const std::string& op, const json& command) {
    if (op == "shutdown") {
        shut_down();
    } else if (op == "prompt") {
        // The guard lives until the end of this if statement. It has to be gone before queue_input
        // below, which takes m_lock itself, and a std::mutex can't be locked twice by one thread.
        if (std::lock_guard guard(m_lock); !m_model) {
            m_shell.refuse(id, {"no_provider", "Choose a model for the pellora agent first."});
            return;
        }
        PendingInput input{text_of(command, "requestId"), text_of(command, "text"), text_of(command, "source"), json::object()};
        if (input.text.empty()) {
            m_shell.refuse(id, {"bad_request", "A message needs text."});
            return;
        }
        if (input.source.empty()) input.source = "chat";
        if (command.contains("receipt")) input.data["receipt"] = command["receipt"];
        queue_input(std::move(input));
        m_shell.ack(id, {{"accepted", true}});
    } else if (op == "job_finished") {
        // The id is built from the job, so job "7" becomes "job:7" and a repeated notice is
        // dropped while the first still waits in the queue.
        PendingInput input{"job:" + text_of(command, "jobId"), text_of(command, "text"), "job", {{"jobId", text_of(command, "jobId")}}};
        if (input.text.empty()) input.text = text_of(command, "message");
        if (input.text.empty()) input.text = "An image job finished.";
        queue_input(std::move(input));
        m_shell.ack(id, json::object());
    } else if (op == "abort") {
        // Stop ends the person's whole piece of work: the turn and every
        // helper and command still running in the background (each command
        // with its whole process group). "Send now" interrupts only the turn.
        m_stop_turn = true;
        if (command.value("turnOnly", false) != true) m_jobs.stop_all();
        m_shell.ack(id, json::object());
    } else if (op == "continue") {
        queue_input({"continue:" + text_of(command, "entryId"), "Continue where you left off.", "continue", json::object()});
        m_shell.ack(id, {{"accepted", true}});
    } else if (op == "retry_turn") {
        // The input that started the failed turn goes again, marked as retried.
        std::string failed = text_of(command, "entryId");
        std::optional<json> input;
        // Keeps the latest input up to and including the failed entry. For input A, answer, input
        // B, failed answer, it ends with B. The id is compared after the kind, so an input that is
        // itself the failed entry counts too.
        for (const auto& entry : m_conversation.entries()) {
            std::string kind = entry.value("kind", "");
            if (kind == "pi.user" || kind == "pellora.input") input = entry;
            if (entry.value("id", "") == failed) break;
        }
        if (!input) {
            m_shell.refuse(id, {"not_found", "That turn isn’t in this conversation."});
            return;
        }
        json message = entry_message(*input);
        std::string text;
        for (const auto& block : message.value("content", json::array())) text += block.value("text", "");
        json data = input->value("data", json::object());
        std::string from = input->value("kind", "") == "pi.user" ? "chat" : data.value("source", "chat");
        // A retry of a retry keeps the first source: a "skill" input is retried with from "skill",
        // and retrying that again still gives "skill", not "retry".
        if (from == "retry") from = data.value("from", "chat");
        json retry_data = {{"from", from}};
        if (data.contains("receipt")) retry_data["receipt"] = data["receipt"];
        queue_input({"retry:" + failed, text, "retry", retry_data});
        m_shell.ack(id, {{"accepted", true}});
    } else if (op == "retry_task") {
        // Refusals come back as a ProtocolError, so the code and message chosen in retry_task
        // reach the shell unchanged.
        auto retried = retry_task(text_of(command, "taskId"));
        if (retried) {
            m_shell.ack(id, *retried);
        } else {
            m_shell.refuse(id, retried.error());
        }
    } else if (op == "set_model") {
        // The choice is shared between threads, hence the lock. A value parse_model_choice can't
        // use clears the choice: the reply then carries null and later prompts are refused with
        // "no_provider".
        std::lock_guard guard(m_lock);
        m_model = parse_model_choice(command.value("model", json()));
        m_shell.ack(id, {{"model", model_json(m_model)}});
    } else if (op == "credentials_changed") {
        std::lock_guard guard(m_lock);
        // Drops every kept cred.read answer, whichever provider changed, so an old key isn't taken
        // from this map again.
        m_credentials.clear();
        m_shell.ack(id, json::object());
    } else if (op == "snapshot") {
        m_conversation.send_snapshot();
        m_shell.ack(id, json::object());
    } else if (op == "compaction_detail" || op == "show_summary") {
        auto detail = compaction_detail(m_conversation.entries(), text_of(command, "entryId"));
        if (!detail) {
            m_shell.refuse(id, {"not_found", "That summary isn’t in this conversation."});
            return;
        }
        m_shell.ack(id, *detail);
    } else {
        m_shell.refuse(id, {"unknown_op", "Unknown command: " + op});
    }
}

// Duplicates are looked for only among inputs still in the queue, and a dropped one is not
// reported to the caller. An empty request id never counts as a duplicate.
void Host::queue_input(PendingInput input) {
    std::lock_guard guard(m_lock);
    for (const auto& queued : m_queue)
        if (!input.request_id.empty() && queued.request_id == input.request_id) return;
    m_queue.push_back(std::move(input));
    m_work.notify_all();
}

void Host::shut_down() {
    // A run still open stays open in the store: the next process of this
    // agent reads it and records the interruption.
    m_jobs.stop_all();
    // Jobs and commands are ended while this process can still do it. _Exit then skips destructors
    // and exit handlers, which matters because the detached worker may still be using this object
    // and global state.
    kill_running_commands();
    m_shell.close();
    std::_Exit(0);
}

int run_host_mode() {
    // A write to a closed pipe then fails with an error instead of killing the process, so
    // shut_down still gets to run its steps.
    std::signal(SIGPIPE, SIG_IGN);
    LineWriter out(STDOUT_FILENO);
    LineReader input(STDIN_FILENO);
    // The first object line is "init"; anything before it is skipped.
    json init_line;
    // If the input ends without an object, init_line is null or discarded, and parse_host_init
    // turns that into the ordinary start failure.
    while (auto text = input.next()) {
        init_line = json::parse(*text, nullptr, false);
        if (init_line.is_object()) break;
    }
    auto init = parse_host_init(init_line);
    if (!init) {
        std::fprintf(stderr, "pellora-agent: %s\n", init.error().c_str());
        out.write_line(json{{"t", "fatal"}, {"code", "bad_init"}, {"message", "The pellora agent got no usable start line."}}.dump());
        return 2;
    }
    // The path is read from init here, before init is moved into the Host below. Exit code 1 means
    // the store didn't open, 2 that the start line was unusable.
    auto store = ConversationStore::open(init->storage_path);
    if (!store) {
        std::fprintf(stderr, "pellora-agent: %s\n", store.error().c_str());
        out.write_line(json{{"t", "fatal"}, {"code", "storage"}, {"message", "The pellora agent can’t open its conversation: " + store.error()}}.dump());
        return 1;
    }
    Host host(std::move(*init), std::move(*store), out);
    host.serve(input);
}

}  // namespace pellora::agent
