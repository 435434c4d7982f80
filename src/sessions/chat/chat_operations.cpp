/*
 * Carries out the interface's chat commands and gets messages to the agent's process.
 * agent_send_body sorts commands to the message path, the policy host, the model settings or
 * straight to the process. Messages pass through the queue in ChatState: deliver_chat_message or
 * send_chat_message puts them in, flush_chat_queue sends them and leaves a receipt for a caller
 * waiting for one. Entries remember the generation they were sent to, so a restarted process gets
 * what its predecessor left unanswered. The chat's lock is released before a bridge request,
 * because the reader needs it to take in lines.
 */
#include "sessions/chat/chat_operations.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/try.hpp"
#include "providers/agent_program.hpp"
#include "sessions/chat/chat_events.hpp"
#include "sessions/chat/chat_process.hpp"
#include "sessions/chat/chat_state.hpp"
#include "sessions/chat/sidecar_bridge.hpp"
#include "sessions/chat/sidecar_protocol.hpp"
#include "sessions/images/image_notice.hpp"
#include "sessions/policy/policy_host.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

core::CommandError usage(std::string_view message) { return core::command_error("usage", message); }

// A value that may be outdated as soon as it is returned; callers hand it to functions that
// compare it again under the lock.
std::uint64_t current_generation(const ChatState& chat) {
    std::lock_guard lock(chat.lock);
    return chat.generation;
}

// Goes to the session's policy host and not to the agent's process, so these operations neither
// start the agent nor wait for it.
core::CommandResult<json> policy_op(const std::shared_ptr<ChatState>& chat, const json& op) {
    auto session = PELLORA_TRY(upgrade_session(*chat));
    const std::uint64_t generation = current_generation(*chat);
    return session_policy_host(*session)->panel_op(policy_context_for(*session, chat->agent_id, generation), op);
}

// Starts the agent when needed and waits until it is ready before sending. If the process is
// replaced in between, the wait ends with "not_running" instead of the command going to another
// process.
core::CommandResult<json> run_chat_command(const std::shared_ptr<ChatState>& chat, std::string_view op,
                                           const json& members) {
    PELLORA_TRY_VOID(ensure_chat_agent(chat));
    auto bridge = PELLORA_TRY(wait_chat_ready(*chat, current_generation(*chat)));
    return bridge->request(op, members);
}

// A message the person typed. Id and text are checked first, so a refused message neither denies
// pending approvals nor interrupts a turn.
core::CommandResult<json> send_message(const std::shared_ptr<ChatState>& chat, const json& op, bool now) {
    const std::string request_id = text_member(op, "requestId");
    if (request_id_kind(request_id) != std::optional<std::string>("chat"))
        return std::unexpected(usage("A message needs a u:<uuid> request id."));
    // Text of whitespace alone is refused; " hi " passes and is sent with its spaces.
    auto text = op.find("text");
    if (text == op.end() || !text->is_string() || text->get<std::string>().find_first_not_of(" \t\n\r\f\v") == std::string::npos)
        return std::unexpected(usage("A message needs text."));
    (void)PELLORA_TRY(upgrade_session(*chat));
    (void)policy_op(chat, json{{"op", "deny_pending"}});
    // The turn is interrupted before the message is queued; if that fails, the error is returned
    // and nothing is queued.
    if (now) (void)PELLORA_TRY(abort_chat_turn(*chat, AbortScope::TurnOnly));
    const std::string busy = now ? "follow_up" : text_member(op, "busy", "follow_up");
    return deliver_chat_message(chat, {{"requestId", request_id}, {"text", *text}, {"source", "chat"}, {"busy", busy}},
                                true);
}

// Checks the choice against the providers, saves it with the session and then tells the running
// process. If that last step fails the caller gets its error, while the saved choice stays.
core::CommandResult<json> set_model(const std::shared_ptr<ChatState>& chat, const json& op) {
    const std::string choice_id = text_member(op, "choiceId");
    const std::string model = text_member(op, "model");
    std::optional<std::string> effort;
    // "off" and an empty effort both mean that none is set.
    if (std::string e = text_member(op, "effort"); !e.empty() && e != "off") effort = e;
    auto session = PELLORA_TRY(upgrade_session(*chat));
    auto rt = session->runtime.lock();
    if (!rt || !rt->providers) return std::unexpected(core::command_error("internal", "The app is shutting down."));
    AgentModelSettings settings = agent_model_settings(*rt->providers, AgentModelRef{choice_id, model, effort},
                                                       providers::load_agent_catalog(providers::find_agent_sidecar()));
    // The settings can come back with another model than the one asked for, or with none. Both are
    // refused here, before anything is saved.
    if (!settings.choice || settings.choice->choice_id != choice_id || settings.choice->model != model)
        return std::unexpected(core::command_error("not_found", "That model isn’t available any more."));
    // Copied because settings is moved away below, while the answer still needs the choice.
    const AgentModelRef chosen = *settings.choice;
    {
        std::lock_guard lock(session->meta_lock);
        for (auto& agent : session->meta.agents)
            if (agent.id == chat->agent_id) agent.model = chosen;
        save_session_meta(*session, session->meta);
    }
    PELLORA_TRY_VOID(update_chat_agent_settings(chat, std::move(settings)));
    return json{{"model", agent_model_ref_json(chosen)}};
}

// Saved with the session, so that queue_job_finished_notices skips this job from now on, also
// after the agent was restarted.
void mark_job_notified(const std::shared_ptr<ChatState>& chat, const json& message) {
    auto session = chat->session.lock();
    if (!session) return;
    const std::string job_id = text_member(message, "jobId");
    std::lock_guard lock(session->meta_lock);
    for (auto& view : session->meta.views)
        if (view.job && view.job->id == job_id) view.job->notified = true;
    save_session_meta(*session, session->meta);
}

// Whatever isn't "running" counts as ended, so a new state for a job still waiting would have to
// be added here.
bool job_ended(const ImageJob& job) { return job.state != "running"; }

}  // namespace

core::CommandResult<std::shared_ptr<SidecarBridge>> wait_chat_ready(ChatState& chat, std::uint64_t generation) {
    const auto deadline = Clock::now() + 30s;
    std::unique_lock lock(chat.lock);
    // Ends early when the process goes away or is replaced, rather than using up the 30 s on a
    // "ready" that can't come any more.
    while (chat.generation == generation && chat.bridge) {
        if (chat.ready) return chat.bridge;
        // Ready is looked at once more on a timeout, so a "ready" that arrives right at the
        // deadline still counts.
        if (chat.changed.wait_until(lock, deadline) == std::cv_status::timeout && !chat.ready)
            return std::unexpected(core::command_error("timeout", "The pellora agent didn’t start in time."));
    }
    return std::unexpected(
        core::command_error("not_running", chat.last_error.value_or("The pellora agent stopped while starting.")));
}

core::CommandResult<json> abort_chat_turn(ChatState& chat, AbortScope scope) {
    std::shared_ptr<SidecarBridge> bridge;
    {
        std::lock_guard lock(chat.lock);
        // The copy keeps the bridge alive for the request, which runs without the lock.
        bridge = chat.bridge;
    }
    if (!bridge || !bridge->running()) return json::object();
    return bridge->request("abort", scope == AbortScope::TurnOnly ? json{{"turnOnly", true}} : json::object());
}

void flush_chat_queue(const std::shared_ptr<ChatState>& chat, std::uint64_t generation) {
    std::vector<QueuedChatMessage> taken;
    std::shared_ptr<SidecarBridge> bridge;
    {
        std::lock_guard lock(chat->lock);
        // Before "ready" nothing is marked or sent; the entries stay for the flush that follows
        // it.
        if (chat->generation != generation || !chat->ready || !chat->bridge) return;
        bridge = chat->bridge;
        // Marked before they are sent, so two flushes never send one twice.
        for (auto& entry : chat->queue)
            if (entry.sent_to != generation) {
                // Example: an entry with sent_to 0 is taken for generation 3 and skipped by later
                // flushes of 3; if it is still queued when generation 4 is ready, 3 differs from 4
                // and it goes out again.
                entry.sent_to = generation;
                taken.push_back(entry);
            }
    }
    // One request at a time, each outcome awaited before the next is sent, which keeps the queue's
    // order.
    for (const auto& entry : taken) {
        auto outcome = bridge->request(entry.op, entry.message);
        // Done before the chat's lock is taken, so that the session's meta lock and the chat's
        // lock aren't nested.
        if (entry.op == "job_finished" && outcome) mark_job_notified(chat, entry.message);
        {
            std::lock_guard lock(chat->lock);
            const std::string_view code = outcome ? std::string_view() : outcome.error().code;
            if (code == "timeout" || code == "not_running") {
                // Left queued: it goes again to the next process.
            } else if (entry.op == "job_finished" && code == "no_provider") {
                // The process has no provider for the notice yet. With sent_to back at 0 the next
                // flush tries it again on the same process, such as the one
                // update_chat_agent_settings makes after a model change.
                for (auto& queued : chat->queue)
                    if (queued.request_id == entry.request_id) queued.sent_to = 0;
            } else {
                // Any other outcome settles the entry, a refusal by the agent included; sending it
                // again would repeat the message or the error.
                unqueue_chat_message(*chat, entry.request_id);
                if (entry.wants_receipt) chat->receipts.insert_or_assign(entry.request_id, std::move(outcome));
            }
        }
        // Told after each message, so a caller waiting for its receipt needn't wait for the rest
        // of the queue.
        chat->changed.notify_all();
    }
}

core::CommandResult<json> deliver_chat_message(const std::shared_ptr<ChatState>& chat, const json& message,
                                               bool wants_receipt) {
    const std::string request_id = text_member(message, "requestId");
    {
        std::lock_guard lock(chat->lock);
        // Queued before the agent is started, so a flush by another thread can already send it.
        queue_chat_message(*chat, {request_id, message, "prompt", 0, wants_receipt});
    }
    // The lambda catches the early returns of the TRY macros, so that a failed start can be
    // handled below instead of leaving the function.
    auto ready = [&]() -> core::CommandResult<std::uint64_t> {
        PELLORA_TRY_VOID(ensure_chat_agent(chat));
        const std::uint64_t generation = current_generation(*chat);
        (void)PELLORA_TRY(wait_chat_ready(*chat, generation));
        return generation;
    }();
    if (!ready) {
        // A caller who wants a receipt is told of the failure, so the message is taken back and
        // can't turn up later by surprise. Without a receipt it stays queued for the next process.
        if (wants_receipt) {
            std::lock_guard lock(chat->lock);
            unqueue_chat_message(*chat, request_id);
        }
        return std::unexpected(ready.error());
    }
    flush_chat_queue(chat, *ready);
    if (!wants_receipt) return json{{"queued", true}};

    const auto deadline = Clock::now() + 30s;
    std::unique_lock lock(chat->lock);
    for (;;) {
        // Looked up before the checks for a lost process: a receipt left just before the process
        // ended still counts. It may come from another thread's flush, and it is erased as it is
        // handed out.
        if (auto it = chat->receipts.find(request_id); it != chat->receipts.end()) {
            auto outcome = std::move(it->second);
            chat->receipts.erase(it);
            return outcome;
        }
        // No answer isn't an error here: the message was handed over or still waits, and the
        // caller learns that it is queued.
        if (chat->generation != *ready || !chat->bridge || Clock::now() >= deadline) return json{{"queued", true}};
        chat->changed.wait_until(lock, deadline);
    }
}

bool chat_agent_available(const ChatState& chat) {
    auto session = chat.session.lock();
    if (!session || session->closed.load()) return false;
    if (!providers::find_agent_sidecar()) return false;
    return chat_agent_provider_setup(*session, chat.agent_id).model.has_value();
}

bool send_chat_message(const std::shared_ptr<ChatState>& chat, const std::string& request_id, const std::string& text,
                       const std::optional<json>& receipt) {
    auto kind = request_id_kind(request_id);
    if (!kind || !chat_agent_available(*chat)) return false;
    json message = {{"requestId", request_id}, {"text", text}, {"source", *kind}, {"busy", "follow_up"}};
    // A member of the message for the agent, unrelated to wants_receipt, which is false on this
    // path.
    if (receipt) message["receipt"] = *receipt;
    {
        std::lock_guard lock(chat->lock);
        // Queued before the thread starts, so the chat already holds the message when true is
        // returned.
        queue_chat_message(*chat, {request_id, message, "prompt", 0, false});
    }
    // The weak pointer lets the chat go away before the thread gets to run; once locked, it is
    // kept for the whole delivery.
    std::thread([weak = std::weak_ptr<ChatState>(chat), message] {
        auto chat = weak.lock();
        if (!chat) return;
        if (auto delivered = deliver_chat_message(chat, message, false); !delivered) {
            std::string line = fmt::format("pellora: a message to the pellora agent {} waits: {}\n", chat->agent_id,
                                           delivered.error().message);
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }).detach();
    return true;
}

// Collects the notices under the session's meta lock, then queues them under the chat's lock, one
// after the other and never both at once. When the process isn't ready, the flush at the end does
// nothing and the notices stay queued.
void queue_job_finished_notices(const std::shared_ptr<OpenSession>& session, const std::shared_ptr<ChatState>& chat) {
    std::vector<QueuedChatMessage> notices;
    {
        std::lock_guard lock(session->meta_lock);
        for (const auto& view : session->meta.views) {
            if (view.agent_id != chat->agent_id || !view.job || !view.job->notify || view.job->notified ||
                !job_ended(*view.job))
                continue;
            auto notice = job_notice(view);
            if (!notice) continue;
            // The request id comes from the job, so job "7" gives "job:7"; "jobId" is what
            // mark_job_notified later looks the view up by.
            notices.push_back({"job:" + view.job->id,
                               {{"jobId", view.job->id}, {"viewId", view.id}, {"text", notice->text}, {"summary", notice->summary}},
                               "job_finished"});
        }
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(chat->lock);
        for (auto& notice : notices) queue_chat_message(*chat, std::move(notice));
        generation = chat->generation;
    }
    flush_chat_queue(chat, generation);
}

core::CommandResult<void> update_chat_agent_settings(const std::shared_ptr<ChatState>& chat, AgentModelSettings next) {
    AgentModelSettings before;
    std::shared_ptr<SidecarBridge> bridge;
    bool restart_now = false, model_changed = false, credentials_changed = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(chat->lock);
        before = chat->settings;
        // A bridge that no longer runs counts as none: the settings are then just stored, with no
        // process to tell.
        bridge = chat->bridge && chat->bridge->running() ? chat->bridge : nullptr;
        generation = chat->generation;
        if (bridge) {
            // Changed provider lists need a new process. A running turn isn't cut off for it: the
            // flag makes handle_ev restart the agent once the chat is idle.
            if (provider_lists_differ(before.providers, next.providers)) {
                if (chat->busy) chat->restart_when_idle = true;
                else restart_now = true;
            } else {
                model_changed = before.model != next.model;
                credentials_changed =
                    before.credentials != next.credentials || before.credential_stamps != next.credential_stamps;
            }
        }
        // While a restart is due, also one left over from an earlier call, chat->settings keeps
        // describing the process that still runs.
        if (!restart_now && !chat->restart_when_idle) chat->settings = next;
    }
    core::CommandResult<void> result;
    if (restart_now) {
        result = restart_chat_agent(chat);
    } else if (bridge) {
        core::CommandResult<json> told = json(nullptr);
        // Credentials go first, so that the model is switched with the new ones in place; if they
        // fail, the model isn't sent.
        if (credentials_changed) told = bridge->request("credentials_changed", json::object());
        if (told && model_changed) {
            const json model = next.model ? *next.model : json(nullptr);
            told = bridge->request("set_model", {{"model", model}, {"sideModel", model}});
        }
        if (!told) {
            std::lock_guard lock(chat->lock);
            // Put back what the process still has, so the next update tells it again.
            if (chat->generation == generation && chat->settings.model == next.model &&
                chat->settings.credentials == next.credentials)
                chat->settings = before;
            result = std::unexpected(told.error());
        } else if (model_changed) {
            // Job notices put back after "no_provider" get another try now that the model has
            // changed.
            flush_chat_queue(chat, generation);
        }
    }
    // Emitted after failures too, so the interface shows the settings that are really in force.
    emit_agent_turn(*chat);
    return result;
}

core::CommandResult<json> agent_send_body(SessionRuntime& rt, std::string_view session_id, std::string_view agent_id,
                                          const json& op) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    auto chat = PELLORA_TRY(find_chat_agent(session, agent_id));
    const std::string name = text_member(op, "op");
    if (name.empty()) return std::unexpected(usage("Name an op."));

    if (name == "prompt" || name == "send_now") return send_message(chat, op, name == "send_now");
    if (name == "abort") return abort_chat_turn(*chat);
    // A missing id is sent as null, which leaves it to the agent to decide what that means.
    if (name == "continue" || name == "retry_turn")
        return run_chat_command(chat, name, {{"entryId", op.contains("entryId") ? op["entryId"] : json(nullptr)}});
    if (name == "retry_task")
        return run_chat_command(chat, name, {{"taskId", op.contains("taskId") ? op["taskId"] : json(nullptr)}});
    if (name == "set_model") return set_model(chat, op);
    if (name == "set_mode" || name == "clear_taint" || name == "remove_rule" || name == "approval_answer" ||
        name == "remove_allowance")
        return policy_op(chat, op);
    // Other names go to the agent's process unchecked, starting it when needed. "op" is taken out
    // because the request carries the name separately.
    json members = op;
    members.erase("op");
    return run_chat_command(chat, name, members);
}

}  // namespace pellora::sessions
