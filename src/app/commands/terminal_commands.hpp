#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// The agent terminal commands and the session close commands; each decodes
// its arguments in the order of its row and calls the sessions code.
[[nodiscard]] BodyResult sessions_detect_command(CommandInput& input);
[[nodiscard]] BodyResult agent_start_command(CommandInput& input);
[[nodiscard]] BodyResult agent_write_command(CommandInput& input);
[[nodiscard]] BodyResult agent_resize_command(CommandInput& input);
[[nodiscard]] BodyResult agent_stop_command(CommandInput& input);
[[nodiscard]] BodyResult agent_attach_command(CommandInput& input);
[[nodiscard]] BodyResult agent_remove_command(CommandInput& input);
[[nodiscard]] BodyResult session_close_command(CommandInput& input);
[[nodiscard]] BodyResult sessions_close_all_command(CommandInput& input);
[[nodiscard]] BodyResult session_discard_command(CommandInput& input);

}  // namespace pellora::app
