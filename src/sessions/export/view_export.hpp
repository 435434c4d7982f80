#pragma once

#include <string>
#include <string_view>

#include "core/command_error.hpp"

namespace pellora::sessions {

class SessionRuntime;

// A page view photographed the way the panel shows it: "mobile" at
// 360×640 into a 1080×1920 PNG, anything else at 1280×800 into 2560×1600.
[[nodiscard]] core::CommandResult<std::string> view_export_body(SessionRuntime& rt, std::string_view session_id,
                                                                std::string_view view_id, std::string_view viewport);

}  // namespace pellora::sessions
