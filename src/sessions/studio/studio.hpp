#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {
class OpenSession;
class SessionRuntime;
}

namespace pellora::sessions::studio {

struct FoundTool {
    std::string path_text;  // the login-shell PATH it was looked up along
    std::optional<std::filesystem::path> program;
};

// reelcraft along the login-shell PATH (cached, or asked again with refresh).
[[nodiscard]] FoundTool find_reelcraft(SessionRuntime& rt, bool refresh);

// work/video/index.html of the session folder is a regular file (links followed).
[[nodiscard]] bool has_video_project(const std::filesystem::path& session_folder);

// The state of the slot's preview, or {"state":"off"} when there is none or it was closed.
[[nodiscard]] nlohmann::json studio_status_json(OpenSession& session);

[[nodiscard]] core::CommandResult<nlohmann::json> studio_status_body(SessionRuntime& rt, std::string_view session_id);
[[nodiscard]] core::CommandResult<nlohmann::json> studio_open_body(SessionRuntime& rt, std::string_view session_id);
[[nodiscard]] core::CommandResult<nlohmann::json> studio_close_body(SessionRuntime& rt, std::string_view session_id);

// Takes the preview out of the session's slot and stops it (outside the slot lock).
void stop_session_studio(OpenSession& session);

}  // namespace pellora::sessions::studio
