#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/panel/tool_result.hpp"
#include "visibility/ask_history.hpp"

namespace pellora::visibility {

// A reached limit: which one, and when the next ask fits.
struct AskLimit {
    std::string bound;  // "session" or "day"
    std::uint64_t next_at = 0;
};

// The session's 7-day limit first, then the project's 24-hour one; none
// while both leave room.
[[nodiscard]] std::optional<AskLimit> check_ask_limits(const std::vector<AskEntry>& entries,
                                                       std::string_view session_id, std::uint64_t now);

// "YYYY-MM-DD HH:MM UTC".
[[nodiscard]] std::string utc_minute_text(std::uint64_t ms);

// limit_reached (429) with its bound, when to retry and the seconds until then.
[[nodiscard]] sessions::ToolResult ask_limit_error(const AskLimit& limit, std::uint64_t now);

// Adds this session's ask at `now` to the project's asks.json under the
// visibility lock, after checking the limits again on what the file holds
// now. Entries 30 days old go and the newest 200 stay.
[[nodiscard]] std::expected<void, sessions::ToolResult> record_ask(const std::filesystem::path& data_dir,
                                                                   std::string_view project_id,
                                                                   std::string_view session_id, std::uint64_t now);

}  // namespace pellora::visibility
