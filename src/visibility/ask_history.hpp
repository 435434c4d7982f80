#pragma once

#include <cstdint>
#include <filesystem>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// The limits every ask is held to; nothing configures them.
inline constexpr std::uint64_t asks_per_day = 3;
inline constexpr std::uint64_t asks_per_session = 3;
inline constexpr std::uint64_t day_window_ms = 86'400'000;
inline constexpr std::uint64_t session_window_ms = 604'800'000;

// One ask that counts, as asks.json keeps it.
struct AskEntry {
    std::uint64_t at = 0;    // ms since 1970
    std::string session_id;  // may be empty

    bool operator==(const AskEntry&) const = default;
};

struct AskTimes {
    std::vector<AskEntry> entries;
    bool damaged = false;
};

// asks.json's exact text: two-space indentation, no final line feed.
[[nodiscard]] std::string render_asks_file(const std::vector<AskEntry>& entries);

// The entries of asks.json's text, or the reader's description of its fault.
[[nodiscard]] std::expected<std::vector<AskEntry>, std::string> parse_asks_file(std::string_view text);

// A project's asks that count. Never fails: a missing asks.json is rebuilt
// from the kept asks (nothing written); a damaged one reads as three asks at
// its modification time, filling the day's limit for a day.
[[nodiscard]] AskTimes read_ask_times(const std::filesystem::path& data_dir, std::string_view project_id,
                                      std::uint64_t now);

// YYYY-MM-DDTHH:MM:SS.mmmZ in UTC.
[[nodiscard]] std::string iso_text(std::uint64_t ms);

// a + b, held at the largest value instead of wrapping.
[[nodiscard]] std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// When the next ask fits a window holding these times (ascending), given the
// window's limit: the time that leaves it plus the window.
[[nodiscard]] std::uint64_t next_ask_at(const std::vector<std::uint64_t>& ascending, std::uint64_t limit,
                                        std::uint64_t window_ms);

// The times of the entries within a window around now, ascending.
[[nodiscard]] std::vector<std::uint64_t> times_in_window(const std::vector<AskEntry>& entries, std::uint64_t now,
                                                         std::uint64_t window_ms, const std::string* session_id);

// What visibility_ask_bounds answers: the day's and each session's use of
// their limits, when the next ask fits, and the running ask.
[[nodiscard]] nlohmann::json ask_bounds(const sessions::SessionRuntime& rt, std::string_view project_id,
                                        std::uint64_t now);

}  // namespace pellora::visibility
