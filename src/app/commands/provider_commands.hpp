/*
 * Declares the handlers behind the interface's provider commands: listing, testing and changing
 * providers, Codex, and sign-in. They share one signature and read their arguments by position, so
 * the argument order in a command's row must match the code.
 */
#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// The AI providers commands of the interface. Every one that changed
// something tells the running built-in agents.
[[nodiscard]] BodyResult providers_list_command(CommandInput& input);
// The three arguments after the first may be null.
[[nodiscard]] BodyResult providers_test_command(CommandInput& input);
[[nodiscard]] BodyResult providers_discard_draft_command(CommandInput& input);
[[nodiscard]] BodyResult providers_add_command(CommandInput& input);
[[nodiscard]] BodyResult providers_retest_command(CommandInput& input);
[[nodiscard]] BodyResult providers_replace_command(CommandInput& input);
// Cancels the provider's running image jobs first; a successful answer carries the number of flags
// raised as `cancelled`.
[[nodiscard]] BodyResult providers_remove_command(CommandInput& input);
[[nodiscard]] BodyResult providers_signout_command(CommandInput& input);
[[nodiscard]] BodyResult providers_set_role_command(CommandInput& input);
[[nodiscard]] BodyResult providers_add_codex_command(CommandInput& input);
[[nodiscard]] BodyResult providers_detect_command(CommandInput& input);
[[nodiscard]] BodyResult providers_codex_status_command(CommandInput& input);
[[nodiscard]] BodyResult providers_open_terminal_command(CommandInput& input);
// The agents are told through a hook, not when this returns.
[[nodiscard]] BodyResult providers_signin_start_command(CommandInput& input);
[[nodiscard]] BodyResult providers_signin_input_command(CommandInput& input);
[[nodiscard]] BodyResult providers_signin_cancel_command(CommandInput& input);
[[nodiscard]] BodyResult providers_agent_choices_command(CommandInput& input);

}  // namespace pellora::app
