/*
 * Decodes the arguments of the session commands and the two skills settings commands, then calls
 * the matching function with the session runtime. Create and open share a decoder for the project
 * argument and stop there when it is malformed, before a session function runs. Positions follow
 * the command's row, so the numbers here and the row must change together.
 */
#include "app/commands/session_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sessions/saved_views.hpp"
#include "sessions/session_commands.hpp"
#include "skills/skill_commands.hpp"

namespace pellora::app {
namespace {

// The index is passed in because the project stands at 1 for create and at 2 for open. The
// decoder's own message is put at the end of the rejection text.
std::expected<sessions::ProjectInfo, Rejection> project(const CommandInput& input, std::size_t i,
                                                        std::string_view command) {
    auto info = sessions::decode_project_info(input.args[i]);
    if (!info)
        return std::unexpected(
            reject_text(fmt::format("invalid args `project` for command `{}`: {}", command, info.error().message)));
    return *info;
}

}  // namespace

BodyResult session_create_command(CommandInput& input) {
    auto info = project(input, 1, "session_create");
    if (!info) return std::unexpected(info.error());
    return answer_result(
        sessions::session_create_body(*input.rt, text_arg(input, 0), *info, text_arg(input, 2), text_arg(input, 3)));
}

BodyResult session_open_command(CommandInput& input) {
    auto info = project(input, 2, "session_open");
    if (!info) return std::unexpected(info.error());
    return answer_result(
        sessions::session_open_body(*input.rt, text_arg(input, 0), text_arg(input, 1), *info, text_arg(input, 3)));
}

BodyResult session_get_command(CommandInput& input) {
    return answer_result(sessions::session_get_body(*input.rt, text_arg(input, 0)));
}

BodyResult sessions_list_command(CommandInput& input) {
    return answer_result(sessions::sessions_list_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

BodyResult session_rename_command(CommandInput& input) {
    return answer_result(
        sessions::session_rename_body(*input.rt, text_arg(input, 0), text_arg(input, 1), text_arg(input, 2)));
}

BodyResult view_saved_command(CommandInput& input) {
    // Arguments 6 and 7 may be null, which becomes an empty optional; an item of 0 is kept as a
    // value.
    const auto& content_id = input.args[6];
    const auto& item = input.args[7];
    // The content id is a view into `input.args`, not a copy, so the report must not be kept
    // beyond the life of `input`. `get_ref` throws on a value that is neither null nor text, so
    // the row has to rule that out.
    sessions::SavedViewReport report{
        .view_id = text_arg(input, 2),
        .asset_id = text_arg(input, 3),
        .title = text_arg(input, 4),
        .version = input.args[5].get<std::uint64_t>(),
        .content_id = content_id.is_null() ? std::nullopt
                                           : std::optional<std::string_view>(content_id.get_ref<const std::string&>()),
        .item = item.is_null() ? std::nullopt : std::optional<std::uint64_t>(item.get<std::uint64_t>()),
    };
    return answer_result(sessions::view_saved_body(*input.rt, text_arg(input, 0), text_arg(input, 1), report));
}

BodyResult session_details_command(CommandInput& input) {
    return answer_result(sessions::session_details_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

BodyResult session_reveal_command(CommandInput& input) {
    return answer_result(sessions::session_reveal_body(*input.rt, text_arg(input, 0)));
}

BodyResult session_dismiss_resume_command(CommandInput& input) {
    return answer_result(sessions::session_dismiss_resume_body(*input.rt, text_arg(input, 0)));
}

BodyResult skills_config_command(CommandInput& input) {
    return answer_result(skills::skills_config_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

// `get<bool>` throws on null or another type, so the flag must have been checked as a boolean
// before this runs.
BodyResult skills_set_off_command(CommandInput& input) {
    return answer_result(
        skills::skills_set_off_body(*input.rt, text_arg(input, 0), text_arg(input, 1), input.args[2].get<bool>()));
}

}  // namespace pellora::app
