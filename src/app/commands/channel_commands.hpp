#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// channels_call {request}, channels_probe and channels_forget {userId,
// connections, destinations}, on the channel state `ch`.
[[nodiscard]] BodyResult channels_call_command(CommandInput& input);
[[nodiscard]] BodyResult channels_probe_command(CommandInput& input);
[[nodiscard]] BodyResult channels_forget_command(CommandInput& input);

}  // namespace pellora::app
