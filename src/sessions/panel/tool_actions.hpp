#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

class OpenSession;

// The built-in agent's tool request {action, args} carried out for the
// calling agent; answers the tool reply {status, body}.
[[nodiscard]] nlohmann::json run_tool_action(const std::shared_ptr<OpenSession>& session, std::string_view agent_id,
                                             const nlohmann::json& request);

}  // namespace pellora::sessions
