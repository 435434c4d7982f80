#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {

// The bodies of the session commands. Each takes the runtime and its decoded
// arguments and answers the command's JSON value or its error.

// The `project` argument: six texts, each may be missing; anything but a
// text is refused.
[[nodiscard]] core::CommandResult<ProjectInfo> decode_project_info(const nlohmann::json& value);

[[nodiscard]] core::CommandResult<nlohmann::json> session_open_body(SessionRuntime& rt, std::string_view session_id,
                                                                    std::string_view user_id, const ProjectInfo& project,
                                                                    std::string_view api_url);
[[nodiscard]] core::CommandResult<nlohmann::json> session_get_body(SessionRuntime& rt, std::string_view session_id);
[[nodiscard]] core::CommandResult<nlohmann::json> session_create_body(SessionRuntime& rt, std::string_view user_id,
                                                                      const ProjectInfo& project, std::string_view name,
                                                                      std::string_view api_url);
[[nodiscard]] core::CommandResult<nlohmann::json> sessions_list_body(SessionRuntime& rt, std::string_view user_id,
                                                                     std::string_view project_id);
[[nodiscard]] core::CommandResult<nlohmann::json> session_rename_body(SessionRuntime& rt, std::string_view session_id,
                                                                      std::string_view user_id, std::string_view name);
[[nodiscard]] core::CommandResult<nlohmann::json> session_details_body(SessionRuntime& rt, std::string_view session_id,
                                                                       std::string_view user_id);
[[nodiscard]] core::CommandResult<nlohmann::json> session_reveal_body(SessionRuntime& rt, std::string_view session_id);
[[nodiscard]] core::CommandResult<nlohmann::json> session_dismiss_resume_body(SessionRuntime& rt,
                                                                              std::string_view session_id);

// Trimmed, without control characters or line breaks, its first `limit`
// characters.
[[nodiscard]] std::string clean_line_text(std::string_view text, std::size_t limit);

// Trimmed, without control characters, at most 120 characters, never empty.
[[nodiscard]] core::CommandResult<std::string> clean_session_name(std::string_view name);

// Stops studio previews left behind by sessions that are not open; the body
// of the thread the start-up hook starts once.
void scan_leftover_studios(SessionRuntime& rt);

}  // namespace pellora::sessions
