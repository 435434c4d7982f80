/*
 * Passes three studio commands on to the sessions code: each reads the session id from argument 0,
 * hands over the runtime behind `rt`, and answers through answer_result.
 */
#include "app/commands/studio_commands.hpp"

#include "sessions/studio/studio.hpp"

namespace pellora::app {

BodyResult session_studio_status_command(CommandInput& input) {
    return answer_result(sessions::studio::studio_status_body(*input.rt, text_arg(input, 0)));
}

BodyResult session_studio_open_command(CommandInput& input) {
    return answer_result(sessions::studio::studio_open_body(*input.rt, text_arg(input, 0)));
}

BodyResult session_studio_close_command(CommandInput& input) {
    return answer_result(sessions::studio::studio_close_body(*input.rt, text_arg(input, 0)));
}

}  // namespace pellora::app
