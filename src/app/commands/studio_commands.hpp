#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// The interface's commands on a session's video studio.
[[nodiscard]] BodyResult session_studio_status_command(CommandInput& input);
[[nodiscard]] BodyResult session_studio_open_command(CommandInput& input);
[[nodiscard]] BodyResult session_studio_close_command(CommandInput& input);

}  // namespace pellora::app
