/*
 * Finds or creates the ChatState of an agent, keeps its message queue free of duplicates, and
 * turns its flags into the state word and summary that are shown. Locking differs by function:
 * agent_state_name and the two queue helpers rely on the caller holding the chat's lock, while
 * chat_agent_running and fill_chat_summary take it themselves and would deadlock under it.
 */
#include "sessions/chat/chat_state.hpp"

#include <algorithm>

#include "sessions/chat/sidecar_bridge.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {

std::string_view last_exit_word(LastExit exit) {
    switch (exit) {
        case LastExit::Quit: return "quit";
        case LastExit::Crash: return "crash";
        case LastExit::Clean: break;
    }
    return "clean";
}

// The order of the checks decides. With a bridge, "starting" comes before a missing model, and a
// missing model before "working". Without one, an interrupted chat says so even if it has no
// model.
std::string_view agent_state_name(const ChatState& chat) {
    const bool no_model = !chat.settings.model.has_value();
    if (chat.bridge) {
        if (!chat.ready) return "starting";
        if (no_model) return "no_provider";
        return chat.busy ? "working" : "idle";
    }
    if (chat.interrupted) return "interrupted";
    return no_model ? "no_provider" : "idle";
}

core::CommandResult<std::shared_ptr<ChatState>> find_chat_agent(const std::shared_ptr<OpenSession>& handle,
                                                                std::string_view agent_id) {
    OpenSession& session = *handle;
    bool known = false;
    {
        std::lock_guard lock(session.meta_lock);
        known = std::ranges::any_of(session.meta.agents,
                                    [&](const AgentMeta& a) { return a.id == agent_id && a.kind == "pellora"; });
    }
    if (!known) return std::unexpected(core::command_error("not_found", "No such pellora agent in this session."));
    std::lock_guard lock(session.chats_lock);
    // Creates an empty slot on first use and fills it under the same lock, so callers at the same
    // time get one shared ChatState.
    auto& slot = session.chats[std::string(agent_id)];
    if (!slot) {
        LastExit last_exit = LastExit::Clean;
        // A mark of 2 means Crash, 1 means Quit, and another value or no mark means Clean. It
        // counts only when the state is created.
        if (auto mark = session.builtin_run_marks.find(std::string(agent_id)); mark != session.builtin_run_marks.end())
            last_exit = mark->second == 2 ? LastExit::Crash : mark->second == 1 ? LastExit::Quit : LastExit::Clean;
        slot = std::make_shared<ChatState>(std::string(agent_id), handle, last_exit);
    }
    return slot;
}

core::CommandResult<std::shared_ptr<OpenSession>> upgrade_session(const ChatState& chat) {
    auto session = chat.session.lock();
    if (!session) return std::unexpected(core::command_error("not_found", "This session has closed."));
    return session;
}

// The message queued first wins; a repeat with the same id is dropped even if its content differs.
void queue_chat_message(ChatState& chat, QueuedChatMessage message) {
    if (std::ranges::any_of(chat.queue, [&](const QueuedChatMessage& q) { return q.request_id == message.request_id; }))
        return;
    chat.queue.push_back(std::move(message));
}

void unqueue_chat_message(ChatState& chat, std::string_view request_id) {
    std::erase_if(chat.queue, [&](const QueuedChatMessage& q) { return q.request_id == request_id; });
}

bool chat_agent_running(const ChatState& chat) {
    std::lock_guard lock(chat.lock);
    return chat.bridge && chat.bridge->running();
}

void fill_chat_summary(const OpenSession& session, const AgentMeta& agent, nlohmann::json& out) {
    std::shared_ptr<ChatState> chat;
    {
        // Uses find and not the index operator, so a summary doesn't create a chat. An agent
        // without one shows as "idle" and not running.
        std::lock_guard lock(session.chats_lock);
        if (auto it = session.chats.find(agent.id); it != session.chats.end()) chat = it->second;
    }
    std::string status = "idle";
    bool running = false;
    std::optional<AgentModelRef> model = agent.model;
    if (chat) {
        std::lock_guard lock(chat->lock);
        status = agent_state_name(*chat);
        running = chat->bridge && chat->bridge->running();
        if (chat->settings.choice) model = chat->settings.choice;
    }
    out["status"] = status;
    out["running"] = running;
    out["cmd"] = "pellora-agent";
    out["mono"] = "PQ";
    out["version"] = nullptr;
    out["canResume"] = false;
    out["model"] = agent_model_ref_json(model);
}

}  // namespace pellora::sessions
