/*
 * Answers the commands around a project's asks, using the session runtime. Most of the work is a
 * direct call; only drafting can answer a rejection.
 */
#include "app/commands/visibility_ask_commands.hpp"

#include "core/clock.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/ask_history.hpp"
#include "app/commands/visibility_commands.hpp"
#include "visibility/account_bridge.hpp"
#include "visibility/asks/draft.hpp"

namespace pellora::app {

BodyResult visibility_account_reply_command(CommandInput& input) {
    sessions::AccountReply reply;
    reply.status = input.args[1].get<std::uint16_t>();
    // With a missing or null body, reply.body keeps its initial value.
    if (!input.args[2].is_null()) reply.body = input.args[2];
    return nlohmann::json(visibility::deliver_account_reply(*input.rt, text_arg(input, 0), std::move(reply)));
}

BodyResult visibility_ask_bounds_command(CommandInput& input) {
    // The current time is passed in, so ask_bounds gets one fixed moment for its whole
    // calculation.
    return visibility::ask_bounds(*input.rt, text_arg(input, 0), core::now_millis());
}

BodyResult visibility_asking_command(CommandInput& input) {
    return sessions::running_ask_progress(*input.rt, text_arg(input, 0));
}

BodyResult visibility_draft_command(CommandInput& input) {
    // The brand is handed over as raw JSON; its row accepts any value.
    auto draft = visibility::visibility_draft(*input.rt, text_arg(input, 0), input.args[1], text_arg(input, 2));
    if (!draft) return std::unexpected(reject_visibility(draft.error()));
    return std::move(*draft);
}

}  // namespace pellora::app
