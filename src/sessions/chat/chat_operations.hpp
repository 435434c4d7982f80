#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "sessions/chat/model_settings.hpp"

namespace pellora::sessions {

class ChatState;
class OpenSession;
class SessionRuntime;
class SidecarBridge;

// The interface's one chat command: {op: "prompt" | "send_now" | "abort" |
// "set_model" | a policy operation | any other agent command, …}.
[[nodiscard]] core::CommandResult<nlohmann::json> agent_send_body(SessionRuntime& rt, std::string_view session_id,
                                                                  std::string_view agent_id, const nlohmann::json& op);

// Waits up to 30 s until the process of that generation said "ready".
[[nodiscard]] core::CommandResult<std::shared_ptr<SidecarBridge>> wait_chat_ready(ChatState& chat,
                                                                                  std::uint64_t generation);

// Queues a "prompt", starts the agent when needed and sends the queue once
// it is ready; with a receipt wanted, waits up to 30 s for the agent's answer.
[[nodiscard]] core::CommandResult<nlohmann::json> deliver_chat_message(const std::shared_ptr<ChatState>& chat,
                                                                       const nlohmann::json& message, bool wants_receipt);

// A message of the shell's own (answers, saved views, skills): taken (true)
// when its id has a kind and the agent can run; delivered on a thread of
// its own, staying queued when that fails.
bool send_chat_message(const std::shared_ptr<ChatState>& chat, const std::string& request_id, const std::string& text,
                       const std::optional<nlohmann::json>& receipt = std::nullopt);

// Sends every queued message not yet sent to that generation, in order.
void flush_chat_queue(const std::shared_ptr<ChatState>& chat, std::uint64_t generation);

// What an "abort" stops: the person's Stop ends everything the agent runs,
// its helpers and commands in the background included; "Send now" only
// interrupts the turn, so that work going on beside it isn't lost.
enum class AbortScope { Everything, TurnOnly };

// "abort" to a running process; {} without one (nothing is started).
[[nodiscard]] core::CommandResult<nlohmann::json> abort_chat_turn(ChatState& chat,
                                                                  AbortScope scope = AbortScope::Everything);

// Hands new provider settings to the chat and its running process: a new
// process when the providers changed, else "credentials_changed" and
// "set_model" as needed.
[[nodiscard]] core::CommandResult<void> update_chat_agent_settings(const std::shared_ptr<ChatState>& chat,
                                                                   AgentModelSettings next);

// The session is open, the agent program is there and a model can be chosen.
[[nodiscard]] bool chat_agent_available(const ChatState& chat);

// The image jobs this agent started that ended without it being told: one
// "job_finished" notice each, queued and sent.
void queue_job_finished_notices(const std::shared_ptr<OpenSession>& session, const std::shared_ptr<ChatState>& chat);

}  // namespace pellora::sessions
