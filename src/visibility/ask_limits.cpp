/*
 * Decides whether a session may ask now, words the refusal and records asks that go ahead.
 * check_ask_limits works on entries already read and touches no file, so it can run early as a
 * first look. record_ask repeats it under the lock, and that second answer is the one that counts.
 */
#include "visibility/ask_limits.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/files.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "visibility/visibility_lock.hpp"

using nlohmann::json;

namespace pellora::visibility {
namespace {

// Must stay longer than the 7-day session window, or record_ask would drop entries that a limit
// still counts.
constexpr std::uint64_t forgotten_after_ms = 2'592'000'000;  // 30 days
constexpr std::size_t entries_kept = 200;

}  // namespace

std::optional<AskLimit> check_ask_limits(const std::vector<AskEntry>& entries, std::string_view session_id,
                                         std::uint64_t now) {
    const std::string session(session_id);
    auto mine = times_in_window(entries, now, session_window_ms, &session);
    // With exactly three times the oldest decides; with four, the second oldest, since two must
    // leave before a place is free.
    if (mine.size() >= asks_per_session)
        return AskLimit{"session", saturating_add(mine[mine.size() - asks_per_session], session_window_ms)};
    auto all = times_in_window(entries, now, day_window_ms, nullptr);
    if (all.size() >= asks_per_day)
        return AskLimit{"day", saturating_add(all[all.size() - asks_per_day], day_window_ms)};
    return std::nullopt;
}

std::string utc_minute_text(std::uint64_t ms) {
    std::string iso = iso_text(ms);
    // Cuts at the T and keeps five characters after it: 2024-05-06T07:08:09.010Z becomes
    // 2024-05-06 07:08 UTC.
    const std::size_t t = iso.find('T');
    return fmt::format("{} {} UTC", iso.substr(0, t), iso.substr(t + 1, 5));
}

sessions::ToolResult ask_limit_error(const AskLimit& limit, std::uint64_t now) {
    std::string message =
        limit.bound == "day"
            ? fmt::format("Asked {} times in the last 24 hours. The next ask can start at {}.", asks_per_day,
                          utc_minute_text(limit.next_at))
            : fmt::format("This session asked {} times in the last 7 days. It can ask again at {}, or a new session "
                          "can ask now.",
                          asks_per_session, utc_minute_text(limit.next_at));
    auto result = sessions::tool_error(
        "limit_reached", message, 429,
        json{{"bound", limit.bound}, {"nextAt", limit.next_at}, {"nextAtIso", iso_text(limit.next_at)}});
    // Rounded up so a retry doesn't come too early: 1,500 ms left gives 2 seconds, and 1 ms gives
    // 1.
    result.body["error"]["retry_after_seconds"] = limit.next_at > now ? (limit.next_at - now + 999) / 1000 : 0;
    return result;
}

std::expected<void, sessions::ToolResult> record_ask(const std::filesystem::path& data_dir,
                                                     std::string_view project_id, std::string_view session_id,
                                                     std::uint64_t now) {
    auto folder = sessions::visibility_dir(data_dir, project_id);
    if (!folder) return std::unexpected(sessions::tool_error("internal", "Couldn’t record the ask: not a project id", 500));
    // Held from the read to the write, so two asks at the same moment can't both take the last
    // place or overwrite each other's entry.
    std::lock_guard lock(visibility_lock());
    AskTimes history = read_ask_times(data_dir, project_id, now);
    if (auto limit = check_ask_limits(history.entries, session_id, now))
        return std::unexpected(ask_limit_error(*limit, now));
    std::vector<AskEntry> kept;
    for (auto& entry : history.entries)
        if (saturating_add(entry.at, forgotten_after_ms) > now) kept.push_back(std::move(entry));
    kept.push_back({now, std::string(session_id)});
    // New entries are added at the end, so the surplus is taken from the front.
    if (kept.size() > entries_kept) kept.erase(kept.begin(), kept.end() - entries_kept);
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (!error) {
        auto written = core::write_file_atomic(*folder / "asks.json", render_asks_file(kept));
        if (!written) error = written.error();
    }
    if (error)
        return std::unexpected(
            sessions::tool_error("internal", fmt::format("Couldn’t record the ask: {}", error.message()), 500));
    return {};
}

}  // namespace pellora::visibility
