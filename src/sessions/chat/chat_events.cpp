/*
 * Turns the lines an agent's process writes into changes of ChatState and into session events, and
 * answers attach calls from that same state. Lines come in through apply_chat_event, which sorts
 * them by kind; each handler compares the generation under the chat's lock, so a line of a
 * replaced process can't change the state. State is changed under the lock and emitted after its
 * release. An attach waits on chat->changed for what handle_ev writes: the snapshot, its seq, and
 * two counters, one for snapshots taken in and one for those already emitted.
 */
#include "sessions/chat/chat_events.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/try.hpp"
#include "core/written_json.hpp"
#include "sessions/chat/chat_deliveries.hpp"
#include "sessions/chat/chat_operations.hpp"
#include "sessions/chat/chat_process.hpp"
#include "sessions/chat/chat_state.hpp"
#include "sessions/chat/sidecar_bridge.hpp"
#include "sessions/chat/sidecar_protocol.hpp"
#include "sessions/chat/token_usage.hpp"
#include "sessions/chat/turn_failure.hpp"
#include "sessions/policy/policy_host.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/terminals/agent_env.hpp"
#include "sessions/terminals/agent_summary.hpp"

namespace pellora::sessions {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// `snapshot`, when given, is the payload's written "snapshot" member.
void emit_turn(const OpenSession& session, std::string_view agent_id, std::uint64_t gen, std::uint64_t seq, json members,
               const std::string* snapshot = nullptr) {
    // A session without an event sink drops the payload, so callers needn't check for one.
    if (!session.events) return;
    members["sessionId"] = session.id;
    members["agentId"] = agent_id;
    members["gen"] = gen;
    members["seq"] = seq;
    if (snapshot) session.events->emit("session://agent-turn", core::with_written_member(members, "snapshot", *snapshot));
    else session.events->emit("session://agent-turn", members);
}

// The line's number, or 0 when it has no usable one: 7 gives 7, while -1, 1.5, "7" and a missing
// member give 0.
std::uint64_t line_seq(const json& line) {
    auto it = line.find("seq");
    if (it == line.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    return 0;  // negative, fractional or not a number
}

// Whether any entry was changed.
bool classify_entries(json& entries, const std::shared_ptr<SessionRuntime>& rt, const LeasedSecrets& secrets) {
    if (!entries.is_array()) return false;
    bool changed = false;
    // The call stands left of the ||, so an entry is classified even after an earlier one changed;
    // the other way round, the first change would skip the rest.
    for (auto& entry : entries) changed = classify_turn_failure(entry, rt.get(), &secrets) || changed;
    return changed;
}

// Marks the process ready and wakes those waiting in wait_chat_ready. The deliveries send requests
// and wait for their outcome, so they run on a thread of their own and leave the reader free for
// the next lines. That thread gets weak pointers, so being detached it doesn't keep a closed chat
// or session alive. emit_agent_turn takes the chat's lock itself and must stay outside the block.
void handle_ready(const std::shared_ptr<ChatState>& chat, const std::shared_ptr<OpenSession>& session,
                  std::uint64_t generation) {
    {
        std::lock_guard lock(chat->lock);
        if (chat->generation != generation) return;
        chat->ready = true;
    }
    chat->changed.notify_all();
    std::thread(deliver_held_messages, chat->agent_id, std::weak_ptr<ChatState>(chat), std::weak_ptr<OpenSession>(session),
                generation)
        .detach();
    emit_agent_turn(*chat);
}

// Message and code are redacted before they are printed or stored, as last_error later reaches the
// interface through the status payload and through error answers. A replaced process still gets
// its line on stderr, but it can't overwrite the error of its successor.
void handle_fatal(ChatState& chat, std::uint64_t generation, const json& line) {
    const std::string message = chat.leased_secrets.redact_text(text_member(line, "message", "The pellora agent failed."));
    const std::string code = chat.leased_secrets.redact_text(text_member(line, "code"));
    std::string out = fmt::format("pellora-agent[{}] fatal {}: {}\n", generation, code, message);
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::lock_guard lock(chat.lock);
    if (chat.generation == generation) chat.last_error = message;
}

// Takes a snapshot or a batch of events into the chat, then passes it on. All state, busy
// included, changes in one locked block; the events, the wake-ups and a due restart follow after
// it, in that order.
void handle_ev(const std::shared_ptr<ChatState>& chat, const std::shared_ptr<OpenSession>& session,
               std::uint64_t generation, json& line, std::string_view written) {
    auto rt = session->runtime.lock();
    const std::uint64_t seq = line_seq(line);
    const std::string kind = text_member(line, "kind");
    const std::filesystem::path folder = agent_dir(session->folder, chat->agent_id);
    json outgoing;
    std::shared_ptr<const std::string> snapshot_text;
    bool busy_before = false, busy_after = false, restart = false;
    {
        std::lock_guard lock(chat->lock);
        if (chat->generation != generation) return;
        busy_before = chat->busy;
        chat->seq = seq;
        if (kind == "snapshot") {
            // A missing snapshot counts as null, which also leaves the chat idle below.
            json snapshot = line.contains("snapshot") ? std::move(line["snapshot"]) : json(nullptr);
            const bool changed = snapshot.is_object() && snapshot.contains("entries") &&
                                 classify_entries(snapshot["entries"], rt, chat->leased_secrets);
            // A snapshot replaces what was known of busy: {"run": null} or no "run" at all means
            // idle, any other value means a turn is going on.
            chat->busy = snapshot.is_object() && snapshot.contains("run") && !snapshot["run"].is_null();
            // Written once: the event below and every attach send this text.
            // Unless an entry was changed it is the agent's own: the line was
            // read whole, so it is JSON, and writing it again would give the
            // same value at the cost of most of the read.
            const auto as_written = changed ? std::nullopt : core::member_text(written, "snapshot");
            // When the text is written anew, invalid UTF-8 is replaced instead of making dump
            // throw on the reader's thread.
            snapshot_text = std::make_shared<const std::string>(
                as_written ? std::string(*as_written) : snapshot.dump(-1, ' ', false, json::error_handler_t::replace));
            chat->snapshot = snapshot_text;
            // Equal to chat->seq until the next event line raises that one; attach compares the
            // two to see whether the snapshot is still current.
            chat->snapshot_seq = seq;
            ++chat->snapshot_count;
            outgoing = {{"kind", "snapshot"}};
        } else {
            // Anything but an array is passed on as an empty batch, so the seq still advances for
            // listeners.
            json events = line.contains("events") && line["events"].is_array() ? line["events"] : json::array();
            for (auto& event : events)
                if (event.is_object() && event.contains("entry")) classify_turn_failure(event["entry"], rt.get(), &chat->leased_secrets);
            // Events apply in order and the last one decides: an idle chat that gets run_start and
            // run_end in one batch ends idle, so busy_before equals busy_after and no status is
            // emitted, though both events are passed on.
            for (const auto& event : events) {
                const std::string type = text_member(event, "type");
                if (type == "usage_changed") record_usage_changed(folder, event);
                else if (type == "run_start") {
                    chat->busy = true;
                    record_run_start(folder, event);
                } else if (type == "run_end") {
                    chat->busy = false;
                }
            }
            outgoing = {{"kind", "events"}, {"events", std::move(events)}};
        }
        busy_after = chat->busy;
        // Set by update_chat_agent_settings while a turn was running. Clearing it under the same
        // lock makes one request lead to one restart.
        if (!busy_after && chat->restart_when_idle) {
            chat->restart_when_idle = false;
            restart = true;
        }
    }
    chat->changed.notify_all();
    emit_turn(*session, chat->agent_id, generation, seq, std::move(outgoing), snapshot_text.get());
    if (snapshot_text) {
        {
            std::lock_guard lock(chat->lock);
            // Counted after the event is out, not when the snapshot is stored: an attach that
            // answers "snapshotInEvent" relies on the event having gone ahead of it. The second
            // notify wakes attaches that saw the first one too early.
            ++chat->snapshots_emitted;
        }
        chat->changed.notify_all();
    }
    if (busy_before != busy_after) emit_agent_turn(*chat);
    if (restart) restart_on_thread(chat);
}

}  // namespace

void apply_chat_event(const std::shared_ptr<ChatState>& chat, std::uint64_t generation, json line,
                      std::string_view written) {
    // Held for the whole call, so the handlers can use the session freely; once it is gone, lines
    // are dropped.
    auto session = chat->session.lock();
    if (!session) return;
    const std::string kind = text_member(line, "t");
    if (kind == "ready") handle_ready(chat, session, generation);
    else if (kind == "fatal") handle_fatal(*chat, generation, line);
    else if (kind == "ev") handle_ev(chat, session, generation, line, written);
}

void emit_agent_turn(const ChatState& chat) {
    auto session = chat.session.lock();
    if (!session) return;
    std::uint64_t gen = 0, seq = 0;
    json members;
    {
        // Generation, seq, status and error are read in one locked block so that the payload
        // describes a single moment. Emitting waits until the lock is released.
        std::lock_guard lock(chat.lock);
        gen = chat.generation;
        seq = chat.seq;
        members = {{"kind", "status"},
                   {"status", agent_state_name(chat)},
                   {"model", agent_model_ref_json(chat.settings.choice)},
                   {"error", chat.last_error ? json(*chat.last_error) : json(nullptr)}};
    }
    emit_turn(*session, chat.agent_id, gen, seq, std::move(members));
    emit_agent_changed(*session, chat.agent_id);
}

core::CommandResult<json> agent_chat_attach_body(SessionRuntime& rt, std::string_view session_id,
                                                 std::string_view agent_id, AttachListening listening) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    auto chat = PELLORA_TRY(find_chat_agent(session, agent_id));
    (void)PELLORA_TRY(upgrade_session(*chat));
    // What was there when the call began: a snapshot the process sends after
    // that (its first, when this call starts it) is new enough to answer.
    std::uint64_t generation = 0, known = 0, generation_before = 0;
    {
        std::lock_guard lock(chat->lock);
        generation_before = chat->generation;
        known = chat->snapshot_count;
    }
    PELLORA_TRY_VOID(ensure_chat_agent(chat));
    bool held = false, ask_again = false;
    {
        std::lock_guard lock(chat->lock);
        generation = chat->generation;
        // The snapshot held is still what the process holds while no event
        // came after it: whatever comes later reaches the caller, which
        // listens since before the call, numbered on from it. Otherwise a
        // snapshot of the same process from before the call is asked again;
        // a process started meanwhile sends its own.
        const bool same_process = generation == generation_before && chat->snapshot != nullptr;
        // Example: a snapshot at seq 40 is held while chat->seq is 40; an event numbered 41 makes
        // it outdated, and a new one is asked for.
        held = same_process && chat->ready && chat->bridge && chat->seq == chat->snapshot_seq;
        ask_again = same_process && !held;
    }
    if (ask_again) {
        // The reply's value is dropped, since the snapshot itself is taken from the chat once
        // handle_ev has stored it.
        auto bridge = PELLORA_TRY(wait_chat_ready(*chat, generation));
        (void)PELLORA_TRY(bridge->request("snapshot", json::object()));
    }

    // The 15 s start here, after the agent was started and possibly waited for, so the whole call
    // can last longer.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::unique_lock lock(chat->lock);
    while (chat->generation == generation) {
        const bool gone = !chat->bridge;
        // A snapshot taken after the call began went to the caller as an
        // event ahead of this answer (once its event is out): a listening
        // caller takes it from there rather than receive it twice.
        const bool fresh = chat->snapshot_count > known && chat->snapshots_emitted == chat->snapshot_count;
        // A process that sent its snapshot and then ended still gives an answer, with the status
        // it has now.
        if (held || (fresh && (chat->ready || gone))) {
            json answer = {{"gen", generation},
                           {"seq", chat->snapshot_seq},
                           {"status", agent_state_name(*chat)},
                           {"model", agent_model_ref_json(chat->settings.choice)}};
            // The shared pointer keeps this text alive after the unlock, when handle_ev may
            // already put a newer snapshot in its place; seq and text were read under one lock and
            // belong together.
            std::shared_ptr<const std::string> snapshot = chat->snapshot;
            const bool in_event = !held && listening == AttachListening::Yes;
            lock.unlock();
            // The policy host is never called under the chat's lock.
            auto policy = session_policy_host(*session)->snapshot(policy_context_for(*session, chat->agent_id, generation));
            answer["policy"] = policy ? *policy : json(nullptr);
            if (in_event) {
                answer["snapshotInEvent"] = true;
                return answer;
            }
            return core::with_written_member(answer, "snapshot", snapshot ? std::string_view(*snapshot) : "null");
        }
        if (gone) break;
        if (chat->changed.wait_until(lock, deadline) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(core::command_error("timeout", "The pellora agent didn’t answer in time."));
    }
    // Reached with the lock still held, which reading last_error needs: the process ended or
    // another generation took its place.
    return std::unexpected(core::command_error("not_running", chat->last_error.value_or("The pellora agent stopped.")));
}

}  // namespace pellora::sessions
