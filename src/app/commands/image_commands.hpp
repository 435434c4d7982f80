#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// The interface's commands on an image job: retry what wasn't made, cancel.
[[nodiscard]] BodyResult image_retry_command(CommandInput& input);
[[nodiscard]] BodyResult image_cancel_command(CommandInput& input);

}  // namespace pellora::app
