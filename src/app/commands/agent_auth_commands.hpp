#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// The agents' backend sign-in of a session: write, list what sessions no
// longer open left behind, and forget.
[[nodiscard]] BodyResult agent_auth_set_command(CommandInput& input);
[[nodiscard]] BodyResult agent_auth_leftovers_command(CommandInput& input);
[[nodiscard]] BodyResult agent_auth_forget_command(CommandInput& input);

}  // namespace pellora::app
