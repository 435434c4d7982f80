#pragma once

#include "app/router/command_table.hpp"
#include "visibility/visibility_error.hpp"

namespace pellora::app {

// A VisibilityError as the page receives it.
[[nodiscard]] Rejection reject_visibility(const visibility::VisibilityError& error);

// The visibility settings, site folder and declined-changes commands, on
// the session runtime `rt`. Failures answer a VisibilityError value.
[[nodiscard]] BodyResult visibility_assistants_command(CommandInput& input);
[[nodiscard]] BodyResult visibility_config_get_command(CommandInput& input);
[[nodiscard]] BodyResult visibility_config_set_command(CommandInput& input);
[[nodiscard]] BodyResult visibility_answers_set_command(CommandInput& input);
[[nodiscard]] BodyResult visibility_folder_inspect_command(CommandInput& input);
[[nodiscard]] BodyResult visibility_prune_declined_command(CommandInput& input);

}  // namespace pellora::app
