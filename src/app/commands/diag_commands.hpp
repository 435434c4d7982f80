#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

#ifndef PELLORA_RELEASE_BUILD
// Development and test builds only. diag_echo {text, fail?} answers {text},
// or fails with {code "diag_failed", message text} when fail is true.
[[nodiscard]] BodyResult diag_echo_command(CommandInput& input);
// diag_emit {event, payload, count?} answers null at once; a thread of its
// own then emits the event `count` times (default 1), as worker threads do.
[[nodiscard]] BodyResult diag_emit_command(CommandInput& input);
#endif

}  // namespace pellora::app
