#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// The proposal state, apply, undo and dismiss commands, on the session
// runtime `rt`. Failures answer a VisibilityError value.
[[nodiscard]] BodyResult visibility_state_command(CommandInput& input);
[[nodiscard]] BodyResult visibility_change_command(CommandInput& input);
[[nodiscard]] BodyResult visibility_apply_command(CommandInput& input);
[[nodiscard]] BodyResult visibility_undo_command(CommandInput& input);
[[nodiscard]] BodyResult visibility_dismiss_command(CommandInput& input);

}  // namespace pellora::app
