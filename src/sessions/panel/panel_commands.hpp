#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {

class OpenSession;

// Which of the agent's tokens a request carried: its process's own, or one
// issued for a single backend action of the built-in agent.
enum class CallerToken { Process, OneAction };

// One panel request of an agent: the session's policy first, then the
// command its `cmd` (or `command`) names.
[[nodiscard]] ToolResult handle_panel_command(const std::shared_ptr<OpenSession>& session, std::string_view agent_id,
                                              nlohmann::json body, CallerToken token = CallerToken::Process);

// The `session` command: the session, the calling agent, the project and
// the views' summaries.
[[nodiscard]] ToolResult session_info(const OpenSession& session, std::string_view agent_id);

}  // namespace pellora::sessions
