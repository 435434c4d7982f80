#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {

class OpenSession;

// A view name from any text: lower case, ASCII letters, digits, "_" and "."
// kept, runs of anything else as one "-", no "-" or "." at either end, at
// most 64 characters. May be empty.
[[nodiscard]] std::string view_name_slug(std::string_view text);

// The view kind of a file extension ("page", "image", "video"), or empty.
[[nodiscard]] std::string_view view_kind_for_extension(std::string_view extension);

// Shows a file of the session's views/ or work/ as a view, or updates the
// view of the same name; saves session.json and announces it with
// session://panel. `request` holds file, name and title; a relative file is
// taken against the application's working folder.
[[nodiscard]] ToolResult show_view(OpenSession& session, std::string_view agent_id, const nlohmann::json& request);

// Without leading and trailing white space (ASCII and Unicode).
[[nodiscard]] std::string trim_text(std::string_view text);

}  // namespace pellora::sessions
