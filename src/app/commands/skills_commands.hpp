/*
 * Declares the skills handlers, which share one signature and read their arguments by position
 * from `input`.
 */
#pragma once

#include "app/router/command_table.hpp"

namespace pellora::app {

// Handlers of the skills, skill proposal and agent configuration commands.
[[nodiscard]] BodyResult skills_instructions_save_command(CommandInput& input);
[[nodiscard]] BodyResult skills_create_command(CommandInput& input);
[[nodiscard]] BodyResult skills_skill_command(CommandInput& input);
// Its last argument may be null.
[[nodiscard]] BodyResult skills_open_folder_command(CommandInput& input);
[[nodiscard]] BodyResult skill_proposal_review_command(CommandInput& input);
// Needs five texts, where review needs four.
[[nodiscard]] BodyResult skill_proposal_install_command(CommandInput& input);
[[nodiscard]] BodyResult skill_proposal_decline_command(CommandInput& input);
[[nodiscard]] BodyResult skills_export_preview_command(CommandInput& input);
// The fourth argument is a flag that counts as false unless it is true.
[[nodiscard]] BodyResult skills_export_command(CommandInput& input);
// Reads nothing from the arguments.
[[nodiscard]] BodyResult skills_import_pick_command(CommandInput& input);
[[nodiscard]] BodyResult skills_import_review_command(CommandInput& input);
[[nodiscard]] BodyResult skills_import_apply_command(CommandInput& input);

}  // namespace pellora::app
