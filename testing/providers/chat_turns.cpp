/*
 * Turns control JSON into ChatTurns and keeps them in a locked first-in, first-out queue, which
 * never runs dry because next() makes up a default turn.
 */
#include "chat_turns.hpp"

#include <algorithm>

namespace pellora::provider_standin {

using nlohmann::json;

// Missing members take defaults, and a list or object member of the wrong kind is ignored; a
// scalar of the wrong type makes value() throw.
ChatTurn parse_turn(const json& in) {
    ChatTurn turn;
    turn.thinking = in.value("thinking", "");
    turn.text = in.value("text", "");
    if (in.contains("toolCalls") && in["toolCalls"].is_array()) turn.tool_calls = in["toolCalls"];
    if (in.contains("usage") && in["usage"].is_object()) turn.usage = in["usage"];
    if (in.contains("webSearch") && in["webSearch"].is_object()) turn.web_search = in["webSearch"];
    if (in.contains("citations") && in["citations"].is_array()) turn.citations = in["citations"];
    turn.cut_off = in.value("cutOff", false);
    // At least 1, because the chat routes divide by it when they split a text.
    turn.pieces = std::max<std::size_t>(1, in.value("pieces", std::size_t{3}));
    turn.stall_after = in.value("stallAfterEvents", std::size_t{0});
    turn.stall = std::chrono::milliseconds(in.value("stallMs", 0));
    turn.cut_after = in.value("cutAfterEvents", std::size_t{0});
    return turn;
}

void TurnQueue::push(ChatTurn turn) {
    std::lock_guard guard(m_lock);
    m_turns.push_back(std::move(turn));
}

ChatTurn TurnQueue::next() {
    std::lock_guard guard(m_lock);
    // Goes through parse_turn so the greeting gets the same defaults as a queued turn, such as
    // three pieces.
    if (m_turns.empty()) return parse_turn({{"text", "Hello from the stand-in."}, {"usage", {{"input", 10}, {"output", 5}}}});
    ChatTurn turn = std::move(m_turns.front());
    m_turns.pop_front();
    return turn;
}

std::size_t TurnQueue::size() {
    std::lock_guard guard(m_lock);
    return m_turns.size();
}

void TurnQueue::clear() {
    std::lock_guard guard(m_lock);
    m_turns.clear();
}

}  // namespace pellora::provider_standin
