/*
 * Turns decoded arguments into calls on the sessions code and hands each result to answer_result.
 * Arguments are read by position, so an index here must match the order of the command's row in
 * the table. Only agent_start decodes further before its call.
 */
#include "app/commands/terminal_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "sessions/session_close.hpp"

namespace pellora::app {
BodyResult sessions_detect_command(CommandInput& input) {
    return answer_result(sessions::sessions_detect_body(*input.rt, input.args[0].get<bool>()));
}

BodyResult agent_start_command(CommandInput& input) {
    // The row only requires `req` to be an object, so its contents can still fail to decode;
    // agent_start_body is then not called.
    auto req = sessions::decode_start_agent(input.args[1]);
    if (!req)
        return std::unexpected(
            reject_text(fmt::format("invalid args `req` for command `agent_start`: {}", req.error())));
    return answer_result(sessions::agent_start_body(*input.rt, text_arg(input, 0), *req));
}

BodyResult agent_write_command(CommandInput& input) {
    return answer_result(
        sessions::agent_write_body(*input.rt, text_arg(input, 0), text_arg(input, 1), text_arg(input, 2)));
}

BodyResult agent_resize_command(CommandInput& input) {
    // Both sizes are U16 in the row, and decode_arg refuses numbers outside 0 to 65535, so these
    // conversions lose nothing.
    return answer_result(sessions::agent_resize_body(*input.rt, text_arg(input, 0), text_arg(input, 1),
                                                     input.args[2].get<std::uint16_t>(),
                                                     input.args[3].get<std::uint16_t>()));
}

BodyResult agent_stop_command(CommandInput& input) {
    return answer_result(sessions::agent_stop_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

BodyResult agent_attach_command(CommandInput& input) {
    return answer_result(sessions::agent_attach_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

BodyResult agent_remove_command(CommandInput& input) {
    return answer_result(sessions::agent_remove_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

BodyResult session_close_command(CommandInput& input) {
    return answer_result(sessions::session_close_body(*input.rt, text_arg(input, 0)));
}

BodyResult sessions_close_all_command(CommandInput& input) {
    // The row lists no arguments, so input.args must not be indexed here.
    return answer_result(sessions::sessions_close_all_body(*input.rt));
}

BodyResult session_discard_command(CommandInput& input) {
    return answer_result(sessions::session_discard_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

}  // namespace pellora::app
