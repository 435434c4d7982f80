/*
 * Brings chat agents what happens around them: form answers, notices of saved views and finished
 * jobs, and changed provider settings. Held answers wait in the session meta, and an entry leaves
 * that list only after the chat took its message. Messages are sent outside the session's locks.
 * Work that shouldn't keep the caller waiting runs on detached threads.
 */
#include "sessions/chat/chat_deliveries.hpp"

#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "sessions/chat/chat_operations.hpp"
#include "sessions/chat/chat_state.hpp"
#include "sessions/held_delivery.hpp"
#include "sessions/panel/answers.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "sessions/terminals/agent_summary.hpp"

namespace pellora::sessions {
// The message id depends on the view alone, so a retry carries the same id as the first try. A
// missing form or answer is sent as an empty object. False tells the caller to keep the answer
// held.
bool deliver_answers_to_chat(const std::shared_ptr<ChatState>& chat, const ViewMeta& view) {
    const std::string text =
        answers_message(view.name, view.form.value_or(nlohmann::json::object()),
                        view.answer.value_or(nlohmann::json::object()), true);
    return send_chat_message(chat, "answer:" + view.id, text,
                             answers_chat_data(view.form.value_or(nlohmann::json::object()),
                                               view.answer.value_or(nlohmann::json::object())));
}

// The weak pointers keep a pending call from holding a closed chat or session alive. The flush
// uses the chat and generation passed in, while the rest works on the chat the agent has now,
// which may be another.
void deliver_held_messages(std::string agent_id, std::weak_ptr<ChatState> weak_chat,
                           std::weak_ptr<OpenSession> weak_session, std::uint64_t generation) {
    if (auto chat = weak_chat.lock()) flush_chat_queue(chat, generation);
    auto session = weak_session.lock();
    if (!session) return;
    auto found = find_chat_agent(session, agent_id);
    if (!found) return;
    const std::shared_ptr<ChatState>& chat = *found;
    queue_job_finished_notices(session, chat);

    // Copied so that meta_lock is free during sending. An entry without a matching view is skipped
    // and stays held.
    std::vector<ViewMeta> views;
    {
        std::lock_guard lock(session->meta_lock);
        for (const auto& message : session->meta.held)
            if (message.agent_id == agent_id)
                if (auto view = find_held_view(session->meta, message)) views.push_back(std::move(*view));
    }
    for (const auto& view : views) {
        // Stops at the first refusal: if the second of three fails, the first is already recorded
        // as sent and the other two stay held.
        if (!deliver_answers_to_chat(chat, view)) return;
        std::optional<ViewMeta> delivered;
        {
            // Recorded after each delivery, not once at the end, so that the early return above
            // can't leave a sent answer in the held list.
            std::lock_guard lock(session->meta_lock);
            auto& meta = session->meta;
            std::erase_if(meta.held, [&](const HeldMessage& h) { return h.view_id == view.id; });
            for (auto& v : meta.views)
                if (v.id == view.id) {
                    v.delivery = "sent";
                    delivered = v;
                }
            save_session_meta(*session, meta);
        }
        // Empty when the view vanished while the lock was free.
        if (delivered) emit_panel_view(*session, *delivered, "delivered");
    }
    emit_agent_changed(*session, agent_id);
}

void notify_agents_providers_changed(SessionRuntime& rt) {
    std::vector<std::shared_ptr<OpenSession>> sessions;
    {
        std::lock_guard lock(rt.open_sessions_lock);
        for (const auto& [id, session] : rt.open_sessions) sessions.push_back(session);
    }
    // Gathered in a second pass, so the session table's lock and a chats_lock are never held
    // together here.
    std::vector<std::shared_ptr<ChatState>> chats;
    for (const auto& session : sessions) {
        std::lock_guard lock(session->chats_lock);
        for (const auto& [id, chat] : session->chats) chats.push_back(chat);
    }
    // The thread shares ownership of the chats, so they outlive the caller. A chat whose session
    // is gone is skipped, and a failed update doesn't stop the others.
    std::thread([chats = std::move(chats)] {
        for (const auto& chat : chats) {
            auto session = upgrade_session(*chat);
            if (!session) continue;
            auto updated = update_chat_agent_settings(chat, chat_agent_provider_setup(**session, chat->agent_id));
            if (!updated) {
                std::string line = fmt::format("pellora: couldn’t update the pellora agent {}: {}\n", chat->agent_id,
                                               updated.error().message);
                std::fwrite(line.data(), 1, line.size(), stderr);
            }
        }
    }).detach();
}

// The index sets the saves of one view apart: view "v1" at index 2 gives "saved:v1:2". A refused
// notice is dropped, not held.
void tell_chat_view_saved(const std::shared_ptr<OpenSession>& session, const ViewMeta& view, std::size_t saved_index,
                          const std::string& notice) {
    auto chat = find_chat_agent(session, view.agent_id);
    if (!chat) return;
    (void)send_chat_message(*chat, fmt::format("saved:{}:{}", view.id, saved_index), notice);
}

void tell_chat_job_finished(const std::shared_ptr<OpenSession>& session, const std::string& agent_id) {
    auto chat = find_chat_agent(session, agent_id);
    if (!chat) return;
    // The thread keeps its own references to the session and the chat until the notices are
    // queued.
    std::thread([session, chat = *chat] { queue_job_finished_notices(session, chat); }).detach();
}

}  // namespace pellora::sessions
