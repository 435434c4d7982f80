#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"
#include "sessions/runtime/account_requests.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// The two account calls the native side can ask the interface to make.
enum class AccountOp { Settings, Save };

inline constexpr std::uint32_t settings_deadline_seconds = 20;
inline constexpr std::uint32_t save_deadline_seconds = 90;

// Asks the interface (event visibility://account) to make one backend call
// as `user_id` and blocks the calling thread until it replies or the
// deadline passes; no reply is the failure account_unavailable (503).
// Development and test builds take the deadline from
// PELLORA_ACCOUNT_DEADLINE_MS when it is set.
[[nodiscard]] std::expected<sessions::AccountReply, sessions::ToolResult> request_account_call(
    sessions::SessionRuntime& rt, AccountOp op, std::string_view user_id, std::string_view project_id,
    std::optional<nlohmann::json> body, std::uint32_t deadline_seconds);

// Hands a reply to the call waiting under `req_id`: true when that call took
// it, false when nothing waits under that id (never issued, already
// answered, past its deadline). Never waits.
bool deliver_account_reply(sessions::SessionRuntime& rt, std::string_view req_id, sessions::AccountReply reply);

// The failure a caller reports for a reply it doesn't take as success;
// `verb` names what failed ("save the check").
[[nodiscard]] sessions::ToolResult account_call_failure(std::uint16_t status, const std::optional<nlohmann::json>& body,
                                                        std::string_view verb);

}  // namespace pellora::visibility
