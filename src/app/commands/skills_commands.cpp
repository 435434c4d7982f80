/*
 * Hands the skills commands to the skills code: saving instructions, creating and reading skills,
 * proposals, export and import. The handlers hold no state; they unpack positional arguments, pass
 * them on with the session runtime and turn the result into an answer. Most arguments are required
 * texts; the exceptions are two optional texts and one flag. Since neighbouring texts are read the
 * same way, a swapped index would still compile and reach the wrong parameter.
 */
#include "app/commands/skills_commands.hpp"

#include "skills/export_commands.hpp"
#include "skills/import_commands.hpp"
#include "skills/proposal_commands.hpp"
#include "skills/scope_commands.hpp"

namespace pellora::app {
namespace {

// Null alone means absent. Another type throws in `get`, so the row must let through just text or
// null at this position.
std::optional<std::string> optional_text(const CommandInput& input, std::size_t i) {
    if (input.args[i].is_null()) return std::nullopt;
    return input.args[i].get<std::string>();
}

}  // namespace

BodyResult skills_instructions_save_command(CommandInput& input) {
    return answer_result(skills::skills_instructions_save_body(*input.rt, text_arg(input, 0), text_arg(input, 1),
                                                               text_arg(input, 2), optional_text(input, 3)));
}

BodyResult skills_create_command(CommandInput& input) {
    return answer_result(skills::skills_create_body(*input.rt, text_arg(input, 0), text_arg(input, 1),
                                                    text_arg(input, 2), text_arg(input, 3)));
}

BodyResult skills_skill_command(CommandInput& input) {
    return answer_result(skills::skills_skill_body(*input.rt, text_arg(input, 0), text_arg(input, 1), text_arg(input, 2)));
}

// The third argument may be null and is then passed on as an empty optional.
BodyResult skills_open_folder_command(CommandInput& input) {
    return answer_result(
        skills::skills_open_folder_body(*input.rt, text_arg(input, 0), text_arg(input, 1), optional_text(input, 2)));
}

BodyResult skill_proposal_review_command(CommandInput& input) {
    return answer_result(skills::skill_proposal_review_body(*input.rt, text_arg(input, 0), text_arg(input, 1),
                                                            text_arg(input, 2), text_arg(input, 3)));
}

// Takes five texts, one more than the review command.
BodyResult skill_proposal_install_command(CommandInput& input) {
    return answer_result(skills::skill_proposal_install_body(*input.rt, text_arg(input, 0), text_arg(input, 1),
                                                             text_arg(input, 2), text_arg(input, 3), text_arg(input, 4)));
}

BodyResult skill_proposal_decline_command(CommandInput& input) {
    return answer_result(
        skills::skill_proposal_decline_body(*input.rt, text_arg(input, 0), text_arg(input, 1), text_arg(input, 2)));
}

BodyResult skills_export_preview_command(CommandInput& input) {
    return answer_result(skills::skills_export_preview_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

BodyResult skills_export_command(CommandInput& input) {
    // Only a JSON true turns this on; null or another type counts as false and raises no error.
    bool include_shared = input.args[3].is_boolean() && input.args[3].get<bool>();
    return answer_result(skills::skills_export_body(*input.rt, text_arg(input, 0), text_arg(input, 1),
                                                    text_arg(input, 2), include_shared));
}

// Reads no arguments; the runtime is enough.
BodyResult skills_import_pick_command(CommandInput& input) {
    return answer_result(skills::skills_import_pick_body(*input.rt));
}

BodyResult skills_import_review_command(CommandInput& input) {
    return answer_result(
        skills::skills_import_review_body(*input.rt, text_arg(input, 0), text_arg(input, 1), text_arg(input, 2)));
}

BodyResult skills_import_apply_command(CommandInput& input) {
    return answer_result(
        skills::skills_import_apply_body(*input.rt, text_arg(input, 0), text_arg(input, 1), text_arg(input, 2)));
}

}  // namespace pellora::app
