#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {

class OpenSession;

// `skill_propose` {folder} or {name}: reads the agent's draft in
// work/skills/<name>/ strictly and records it as the session's "skill-<name>"
// view, proposed or refused, for the person to review. Agents never install.
[[nodiscard]] ToolResult propose_skill(const std::shared_ptr<OpenSession>& session, std::string_view agent_id,
                                       const nlohmann::json& args);

}  // namespace pellora::sessions
