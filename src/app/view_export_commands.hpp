#pragma once

#include "app/command_table.hpp"

namespace pellora::app {

// Hands the interface a view's file as a byte answer, to save into the project.
[[nodiscard]] BodyResult view_file_command(CommandInput& input);

}  // namespace pellora::app
