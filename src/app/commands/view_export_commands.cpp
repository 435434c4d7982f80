/*
 * Answers two commands with bytes, which answer_bytes puts in a shared store instead of the JSON
 * answer.
 */
#include "app/commands/view_export_commands.hpp"

#include "sessions/export/view_export.hpp"
#include "sessions/export/view_file.hpp"

namespace pellora::app {

BodyResult view_file_command(CommandInput& input) {
    std::optional<std::uint64_t> item;
    // decode_arg turns a missing optional argument into null, so both cases mean no item.
    if (!input.args[2].is_null()) item = input.args[2].get<std::uint64_t>();
    return answer_bytes(sessions::view_file_body(*input.rt, text_arg(input, 0), text_arg(input, 1), item));
}

BodyResult view_export_command(CommandInput& input) {
    return answer_bytes(
        sessions::view_export_body(*input.rt, text_arg(input, 0), text_arg(input, 1), text_arg(input, 2)));
}

}  // namespace pellora::app
