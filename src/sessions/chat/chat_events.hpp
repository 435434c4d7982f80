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
// session://agent-turn. Called by the process's reader, in line order, with
// the line read and as it was written.
void apply_chat_event(const std::shared_ptr<ChatState>& chat, std::uint64_t generation, nlohmann::json line,
                      std::string_view written);

// Emits the chat's "status" turn payload, then session://agent.
void emit_agent_turn(const ChatState& chat);

// Whether the caller of an attach listens to session://agent-turn since
// before the call.
enum class AttachListening { No, Yes };

// The chat of an agent as a consistent starting point: starts the agent when
// needed and answers its current snapshot, at its gen and seq: the one held
// when no event came after it, else one taken after the call began. The
// answer is written JSON (core/written_json.hpp). A listening caller got a
// snapshot taken after the call began as an event ahead of the answer, which
// then says "snapshotInEvent" instead of carrying it again.
[[nodiscard]] core::CommandResult<nlohmann::json> agent_chat_attach_body(
    SessionRuntime& rt, std::string_view session_id, std::string_view agent_id,
    AttachListening listening = AttachListening::No);

}  // namespace pellora::sessions
