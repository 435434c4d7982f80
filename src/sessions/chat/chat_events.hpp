#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {

class ChatState;
class SessionRuntime;

// Takes one event line of the process of that generation into the chat
// ("ready", "fatal", "ev"; other kinds are ignored) and passes it on as
// session://agent-turn. Called by the process's reader, in line order.
void apply_chat_event(const std::shared_ptr<ChatState>& chat, std::uint64_t generation, nlohmann::json line);

// Emits the chat's "status" turn payload, then session://agent.
void emit_agent_turn(const ChatState& chat);

// The chat of an agent as a consistent starting point: starts the agent when
// needed and answers a snapshot taken after the call began. The answer is
// written JSON (core/written_json.hpp).
[[nodiscard]] core::CommandResult<nlohmann::json> agent_chat_attach_body(SessionRuntime& rt,
                                                                         std::string_view session_id,
                                                                         std::string_view agent_id);

}  // namespace pellora::sessions
