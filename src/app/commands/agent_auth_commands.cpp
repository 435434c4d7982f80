/*
 * Connects the app's agent sign-in commands to the session functions that do the work: each
 * handler takes its arguments by position, passes them on with the runtime and returns the body or
 * a rejection.
 */
#include "app/commands/agent_auth_commands.hpp"

#include <nlohmann/json.hpp>

#include "sessions/agent_credentials.hpp"

namespace pellora::app {

BodyResult agent_auth_set_command(CommandInput& input) {
    // Parsed before the session function is called, so malformed credentials are rejected without
    // reaching it.
    auto credentials = sessions::credentials_from_json(input.args[1]);
    if (!credentials)
        return std::unexpected(reject_text(
            "invalid args `credentials` for command `agent_auth_set`: expected {apiUrl, accessToken, refreshToken, "
            "accessExpiresAt, user {id, email}, sessionId}"));
    return answer_result(sessions::agent_auth_set_body(*input.rt, text_arg(input, 0), *credentials));
}

BodyResult agent_auth_leftovers_command(CommandInput& input) { return sessions::agent_auth_leftovers_body(*input.rt); }

BodyResult agent_auth_forget_command(CommandInput& input) {
    auto forgotten = sessions::agent_auth_forget_body(*input.rt, text_arg(input, 0), text_arg(input, 1));
    if (!forgotten) return std::unexpected(reject(forgotten.error()));
    return *forgotten;
}

}  // namespace pellora::app
