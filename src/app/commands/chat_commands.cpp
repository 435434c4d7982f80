/*
 * Passes the built-in agent's two chat commands to the sessions code, turning the positional
 * arguments into its parameters and its result into the answer.
 */
#include "app/commands/chat_commands.hpp"

#include "sessions/chat/chat_events.hpp"
#include "sessions/chat/chat_operations.hpp"

namespace pellora::app {

BodyResult agent_send_command(CommandInput& input) {
    return answer_result(sessions::agent_send_body(*input.rt, text_arg(input, 0), text_arg(input, 1), input.args[2]));
}

BodyResult agent_chat_attach_command(CommandInput& input) {
    // Null or a non-boolean counts as not listening.
    const bool listening = input.args[2].is_boolean() && input.args[2].get<bool>();
    return answer_result(sessions::agent_chat_attach_body(
        *input.rt, text_arg(input, 0), text_arg(input, 1),
        listening ? sessions::AttachListening::Yes : sessions::AttachListening::No));
}

}  // namespace pellora::app
