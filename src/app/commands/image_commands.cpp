/*
 * Forwards the two image job commands to the sessions code, each with its two text arguments in
 * order, and wraps the results.
 */
#include "app/commands/image_commands.hpp"

#include "sessions/images/image_jobs.hpp"

namespace pellora::app {

BodyResult image_retry_command(CommandInput& input) {
    return answer_result(sessions::image_retry_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

BodyResult image_cancel_command(CommandInput& input) {
    return answer_result(sessions::image_cancel_body(*input.rt, text_arg(input, 0), text_arg(input, 1)));
}

}  // namespace pellora::app
