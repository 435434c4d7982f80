#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {
class OpenSession;
}

namespace pellora::visibility {

// What an auditing agent needs before proposing: the website, whether the
// audit is set up, the site folder and what git says of it, and what the
// person declined, accepted lately and dismissed. Reads only.
[[nodiscard]] sessions::ToolResult visibility_context(const sessions::OpenSession& session);

// Checks the agent's proposal folder, keeps it as the project's newest
// proposal (superseding earlier undecided changes) and shows it as the
// session's "Proposed changes" view. Nothing touches the site folder.
[[nodiscard]] sessions::ToolResult visibility_propose(const std::shared_ptr<sessions::OpenSession>& session,
                                                      std::string_view agent_id, const nlohmann::json& body);

// The visibility panel commands an agent reaches through the session's
// panel server; none for a word that isn't one of them.
[[nodiscard]] std::optional<sessions::ToolResult> visibility_panel_command(
    const std::shared_ptr<sessions::OpenSession>& session, std::string_view agent_id, std::string_view word,
    const nlohmann::json& body);

}  // namespace pellora::visibility
