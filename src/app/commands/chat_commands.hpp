#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// The built-in agent's chat commands: agent_send {sessionId, agentId, op}
// and agent_chat_attach {sessionId, agentId, listening?}.
[[nodiscard]] BodyResult agent_send_command(CommandInput& input);
[[nodiscard]] BodyResult agent_chat_attach_command(CommandInput& input);

}  // namespace pellora::app
