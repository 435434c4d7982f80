#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// The session life-cycle commands and the skills listing and off list; each decodes its arguments in the order
// of its row and calls the sessions code.
[[nodiscard]] BodyResult session_create_command(CommandInput& input);
[[nodiscard]] BodyResult session_open_command(CommandInput& input);
[[nodiscard]] BodyResult session_get_command(CommandInput& input);
[[nodiscard]] BodyResult sessions_list_command(CommandInput& input);
[[nodiscard]] BodyResult session_rename_command(CommandInput& input);
[[nodiscard]] BodyResult view_saved_command(CommandInput& input);
[[nodiscard]] BodyResult session_details_command(CommandInput& input);
[[nodiscard]] BodyResult session_reveal_command(CommandInput& input);
[[nodiscard]] BodyResult session_dismiss_resume_command(CommandInput& input);
[[nodiscard]] BodyResult skills_config_command(CommandInput& input);
[[nodiscard]] BodyResult skills_set_off_command(CommandInput& input);

}  // namespace pellora::app
