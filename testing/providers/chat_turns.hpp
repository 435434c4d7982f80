#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace pellora::provider_standin {

// One scripted answer, whatever the family and whether streamed or not.
struct ChatTurn {
    std::string thinking;
    std::string text;
    nlohmann::json tool_calls = nlohmann::json::array();  // [{id, name, arguments}]
    nlohmann::json usage = nlohmann::json::object();      // {input, output, cacheRead}
    nlohmann::json web_search;                            // null, or {query, results: [{title, url}]}
    nlohmann::json citations = nlohmann::json::array();   // [{url, title}] the answer cites (answers in one piece)
    bool cut_off = false;                                 // the answer stops at the output limit
    std::size_t pieces = 3;                               // deltas each text is split into
    std::size_t stall_after = 0;                          // events sent before the stall (0: none)
    std::chrono::milliseconds stall{0};
    std::size_t cut_after = 0;                            // events sent before the connection drops (0: never)
};

[[nodiscard]] ChatTurn parse_turn(const nlohmann::json& in);

// The turns queued with POST /__control/chat, shared by every family's
// chat and search routes.
class TurnQueue {
public:
    void push(ChatTurn turn);
    // The oldest queued turn, or a short greeting when none is queued.
    [[nodiscard]] ChatTurn next();
    [[nodiscard]] std::size_t size();
    void clear();

private:
    std::mutex m_lock;
    std::deque<ChatTurn> m_turns;
};

}  // namespace pellora::provider_standin
