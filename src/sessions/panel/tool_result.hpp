#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sessions/session_meta.hpp"

namespace pellora::sessions {

// What every operation serving an agent answers: an HTTP status and the JSON
// body {"ok": true, "data": …} or {"ok": false, "error": {…}}.
struct ToolResult {
    std::uint16_t status = 200;
    nlohmann::json body;
};

[[nodiscard]] ToolResult tool_ok(nlohmann::json data);

// `retryable` false, `retry_after_seconds` null, `next_action.type`
// "fix_input" for 400 and 413 and "none" otherwise.
[[nodiscard]] ToolResult tool_error(std::string_view code, std::string_view message, std::uint16_t status,
                                    nlohmann::json details = nullptr);

// The code is the failure's kind; the status follows the kind, and a reset
// time becomes the whole seconds left until it (0 once it has passed).
[[nodiscard]] ToolResult tool_error_from_failure(const Failure& failure, nlohmann::json details = nullptr);

// The HTTP status a failure kind is answered with.
[[nodiscard]] std::uint16_t failure_status(std::string_view kind);

// A failure as a JSON value: kind, message, status and resetAt when present, at.
using providers::failure_to_json;

// {"status": …, "body": …}, what the built-in agent's tool calls get.
[[nodiscard]] nlohmann::json tool_reply(const ToolResult& result);

}  // namespace pellora::sessions
