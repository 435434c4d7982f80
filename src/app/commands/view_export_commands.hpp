#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// Hands the interface a view's file as a byte answer, to save into the project.
[[nodiscard]] BodyResult view_file_command(CommandInput& input);
// A page view as a PNG byte answer, the way the panel shows it.
[[nodiscard]] BodyResult view_export_command(CommandInput& input);

}  // namespace pellora::app
