/*
 * Types an agent's waiting messages into its terminal, one after the other, until none is left or
 * a send fails. Each round copies the next message under the session's meta lock, types it without
 * the lock, then takes the lock again to remove the message, mark its view as sent and save.
 * Events go out after that, once the lock is free. The wording is left to a callback that runs
 * when the terminal is ready for the text.
 */
#include "sessions/held_delivery.hpp"

#include <algorithm>

#include "sessions/terminals/agent_summary.hpp"
#include "sessions/panel/answers.hpp"
#include "sessions/terminals/agent_typing.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"

namespace pellora::sessions {
namespace {

// Answers to a question view that still has its form and answer are worded
// afresh for the paste mode the terminal has when they are typed (several
// lines in a bracketed paste, one line without); anything else is typed as
// it was stored.
std::function<std::string(bool)> held_text_for_terminal(std::shared_ptr<OpenSession> session, HeldMessage message) {
    // Owns the session and the message, so it stays valid after the caller's copies are gone. It
    // takes meta_lock itself and must not be called by a thread that holds it.
    return [session = std::move(session), message = std::move(message)](bool paste) {
        std::lock_guard lock(session->meta_lock);
        auto view = find_held_view(session->meta, message);
        if (!view || !view->form || !view->answer) return message.text;
        return answers_message(view->name, *view->form, *view->answer, paste);
    };
}

}  // namespace

std::optional<ViewMeta> find_held_view(const SessionMeta& meta, const HeldMessage& message) {
    if (!message.view_id) return std::nullopt;
    auto view = std::find_if(meta.views.begin(), meta.views.end(),
                             [&](const ViewMeta& v) { return v.id == *message.view_id; });
    if (view == meta.views.end()) return std::nullopt;
    return *view;
}

void deliver_held_to_terminal(std::string agent_id, std::optional<std::string> opening,
                              std::shared_ptr<LiveAgent> agent, std::shared_ptr<OpenSession> session) {
    // The result is dropped on purpose: held messages are still tried when the opening text fails.
    if (opening) (void)send_to_agent_terminal(*agent, *opening);
    for (;;) {
        std::optional<HeldMessage> message;
        {
            std::lock_guard lock(session->meta_lock);
            auto it = std::find_if(session->meta.held.begin(), session->meta.held.end(),
                                   [&](const HeldMessage& h) { return h.agent_id == agent_id; });
            if (it != session->meta.held.end()) message = *it;
        }
        if (!message) return;
        // A failed send ends the thread body with this message and the later ones still in `held`.
        if (!send_to_agent_terminal(*agent, held_text_for_terminal(session, *message))) return;
        std::optional<ViewMeta> delivered;
        {
            std::lock_guard lock(session->meta_lock);
            auto& meta = session->meta;
            // Looked up again by id, because `held` and `views` may have changed while the lock
            // was free during typing.
            std::erase_if(meta.held, [&](const HeldMessage& h) { return h.id == message->id; });
            if (message->view_id) {
                auto view = std::find_if(meta.views.begin(), meta.views.end(),
                                         [&](const ViewMeta& v) { return v.id == *message->view_id; });
                if (view != meta.views.end()) {
                    view->delivery = "sent";
                    delivered = *view;
                }
            }
            save_session_meta(*session, meta);
        }
        if (delivered) emit_panel_view(*session, *delivered, "delivered");
        emit_agent_changed(*session, agent_id);
    }
}

}  // namespace pellora::sessions
