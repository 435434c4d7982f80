/*
 * Passes the answers to a question on to the sessions code.
 */
#include "app/commands/tool_commands.hpp"

#include "sessions/panel/answers.hpp"

namespace pellora::app {

BodyResult question_answer_command(CommandInput& input) {
    // The answers stay raw JSON: their row type, Value, accepts anything, even null.
    auto result = sessions::question_answer_body(*input.rt, input.args[0].get_ref<const std::string&>(),
                                                 input.args[1].get_ref<const std::string&>(), input.args[2]);
    if (!result) return std::unexpected(reject(result.error()));
    return std::move(*result);
}

}  // namespace pellora::app
