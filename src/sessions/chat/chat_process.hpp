#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "sessions/chat/chat_state.hpp"

namespace pellora::sessions {

class OpenSession;
class SessionRuntime;

// Starts a pellora-agent process for the chat agent: a new generation and
// panel token, the init line, the bridge's threads.
[[nodiscard]] core::CommandResult<void> start_agent_sidecar(const std::shared_ptr<ChatState>& chat);

// Under the agent's lifecycle lock: starts a process unless one runs.
[[nodiscard]] core::CommandResult<void> ensure_chat_agent(const std::shared_ptr<ChatState>& chat);

// Under the lifecycle lock: stops the running process (telling the next one
// "quit" when a turn was running) and starts a new one.
[[nodiscard]] core::CommandResult<void> restart_chat_agent(const std::shared_ptr<ChatState>& chat);
// The same on a thread of its own; a failure is dropped.
void restart_on_thread(const std::shared_ptr<ChatState>& chat);

// Under the lifecycle lock: asks the process to end, kills it after 3 s.
// Answers whether a turn was running.
bool stop_chat_agent(ChatState& chat);

// The SidecarInit line of a start, for the agent's process.
struct SidecarInitInputs {
    std::string agent_id;
    std::string token;
    std::string agent_path;  // the login-shell PATH
    AgentModelSettings settings;
    LastExit last_exit = LastExit::Clean;
};
[[nodiscard]] nlohmann::json sidecar_init_line(const OpenSession& session, const SessionRuntime& rt,
                                               const SidecarInitInputs& inputs);

// A fresh panel token for the agent (24 random bytes as hexadecimal),
// entered in the session's token table; and its removal.
[[nodiscard]] std::string issue_agent_token(OpenSession& session, std::string_view agent_id);
void revoke_agent_token(OpenSession& session, std::string_view token);

}  // namespace pellora::sessions
