#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pellora::sessions {

class ChatState;
class OpenSession;
class SessionRuntime;
struct ViewMeta;

// Thread body started on every "ready" of a built-in agent's process: the
// queue and image-job notices go out, then the answers held for the agent,
// oldest first, each leaving `held` once the chat took it.
void deliver_held_messages(std::string agent_id, std::weak_ptr<ChatState> chat, std::weak_ptr<OpenSession> session,
                           std::uint64_t generation);

// A question view's answers as a chat message "answer:<view id>"; true when
// the chat took it.
bool deliver_answers_to_chat(const std::shared_ptr<ChatState>& chat, const ViewMeta& view);

// After a change of the AI providers: every built-in agent of every open
// session gets its settings anew, on one thread; returns at once.
void notify_agents_providers_changed(SessionRuntime& rt);

// The built-in agent that made a saved view hears of the save:
// "saved:<view id>:<index of the saved item>".
void tell_chat_view_saved(const std::shared_ptr<OpenSession>& session, const ViewMeta& view, std::size_t saved_index,
                          const std::string& notice);

// An image job of a built-in agent ended: its notice is queued and sent.
void tell_chat_job_finished(const std::shared_ptr<OpenSession>& session, const std::string& agent_id);

}  // namespace pellora::sessions
