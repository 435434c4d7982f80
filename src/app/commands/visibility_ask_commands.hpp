#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// The interface's reply to an account call the native side is waiting for:
// true when a waiting call took it. Answered by the router itself, since it
// never waits.
[[nodiscard]] BodyResult visibility_account_reply_command(CommandInput& input);

// The project's ask limits and how much of them is used (AskBounds).
[[nodiscard]] BodyResult visibility_ask_bounds_command(CommandInput& input);

// The progress of the project's running ask, or null.
[[nodiscard]] BodyResult visibility_asking_command(CommandInput& input);

// Buyer questions and competitors drafted by one chosen assistant.
[[nodiscard]] BodyResult visibility_draft_command(CommandInput& input);

}  // namespace pellora::app
