#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {
class OpenSession;
}

namespace pellora::visibility {

// The progress of one of this session's asks, and once it ended where its
// answers are, what they counted, whether it was free and why it stopped.
[[nodiscard]] sessions::ToolResult visibility_ask_status(const sessions::OpenSession& session,
                                                         const nlohmann::json& body);

}  // namespace pellora::visibility
