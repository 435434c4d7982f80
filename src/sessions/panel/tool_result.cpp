/*
 * Builds the JSON envelopes that operations serving an agent answer with. tool_ok and tool_error
 * shape the two kinds of body, tool_error_from_failure fills in tool_error from a Failure and then
 * adds the waiting time, and tool_reply sets the status beside the body.
 */
#include "sessions/panel/tool_result.hpp"

#include "core/clock.hpp"

using nlohmann::json;

namespace pellora::sessions {

ToolResult tool_ok(json data) { return {200, json{{"ok", true}, {"data", std::move(data)}}}; }

ToolResult tool_error(std::string_view code, std::string_view message, std::uint16_t status, json details) {
    json error{
        {"code", code},
        {"message", message},
        {"status", status},
        {"retryable", false},
        {"retry_after_seconds", nullptr},
        {"details", std::move(details)},
        {"next_action", {{"type", status == 400 || status == 413 ? "fix_input" : "none"}}},
    };
    return {status, json{{"ok", false}, {"error", std::move(error)}}};
}

std::uint16_t failure_status(std::string_view kind) {
    if (kind == "declined") return 422;
    if (kind == "signed_out" || kind == "no_provider" || kind == "key_rejected") return 409;
    if (kind == "unreachable") return 502;
    if (kind == "limit_reached") return 429;
    // Any kind not named above ends here, so a new kind answers 500 until it gets a line of its
    // own.
    return 500;
}

ToolResult tool_error_from_failure(const Failure& failure, json details) {
    ToolResult result = tool_error(failure.kind, failure.message, failure_status(failure.kind), std::move(details));
    if (failure.reset_at) {
        std::uint64_t now = core::now_millis();
        // Compared before subtracting, because unsigned times would wrap once the reset has
        // passed. The division drops the fraction: 2500 ms left gives 2, and 999 ms gives 0.
        result.body["error"]["retry_after_seconds"] = *failure.reset_at > now ? (*failure.reset_at - now) / 1000 : 0;
    }
    return result;
}

json tool_reply(const ToolResult& result) { return json{{"status", result.status}, {"body", result.body}}; }

}  // namespace pellora::sessions
