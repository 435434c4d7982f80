#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// Commands of the session tools that the interface calls.
[[nodiscard]] BodyResult question_answer_command(CommandInput& input);

}  // namespace pellora::app
