/*
 * Reads a project's history of asks and works out how much of the rolling limits is used.
 * read_ask_times gets the entries from asks.json, from the kept asks when that file is missing, or
 * from placeholders when it is damaged. times_in_window then picks the times that still count and
 * next_ask_at turns them into the moment a place frees up. ask_bounds puts both together for the
 * project's day and for its sessions.
 */
#include "visibility/ask_history.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"
#include "sessions/runtime/running_asks.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "visibility/kept_asks.hpp"

using nlohmann::json;

namespace pellora::visibility {
namespace fs = std::filesystem;

// The text is put together by hand to fix its layout, but the session id goes through the JSON
// library so quotes and control characters are escaped. The last entry gets no comma.
std::string render_asks_file(const std::vector<AskEntry>& entries) {
    std::string text = "{\n  \"v\": 1,\n  \"asks\": ";
    if (entries.empty()) return text + "[]\n}";
    text += "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += fmt::format("    {{\n      \"at\": {},\n      \"sessionId\": {}\n    }}{}\n", entries[i].at,
                            json(entries[i].session_id).dump(-1, ' ', false, json::error_handler_t::replace),
                            i + 1 < entries.size() ? "," : "");
    }
    return text + "  ]\n}";
}

// A repeated key is refused, not settled by picking one of its values. `v` has to be present as a
// number, but its value isn't compared with anything.
std::expected<std::vector<AskEntry>, std::string> parse_asks_file(std::string_view text) {
    auto value = core::parse_json_refusing_duplicates(text);
    if (!value) return std::unexpected(std::string("not JSON, or a key is given twice"));
    try {
        core::JsonRecord file(*value, 2, "asks.json");
        core::JsonFields f{file};
        (void)f.req_num<std::uint32_t>(0, "v");
        return f.def_list<AskEntry>(1, "asks", [](const json& item) {
            core::JsonRecord entry(item, 2, "ask");
            core::JsonFields e{entry};
            return AskEntry{e.req_num(0, "at"), e.req_text(1, "sessionId")};
        });
    } catch (const core::MalformedJson& error) {
        return std::unexpected(std::string(error.what()));
    }
}

namespace {

// Free asks don't count towards the limits, so they are left out, as are files whose head can't be
// read. An ask without a session id still counts for the day.
AskTimes rebuild_from_kept_asks(const fs::path& visibility_folder) {
    AskTimes times;
    for (const auto& [at, path] : list_kept_asks(visibility_folder / "asks")) {
        auto head = read_stored_head(path);
        if (!head || head->free) continue;
        times.entries.push_back({at, head->session_id.value_or("")});
    }
    std::ranges::sort(times.entries, {}, &AskEntry::at);
    return times;
}

}  // namespace

AskTimes read_ask_times(const fs::path& data_dir, std::string_view project_id, std::uint64_t now) {
    auto folder = sessions::visibility_dir(data_dir, project_id);
    if (!folder) return {};
    const fs::path file = *folder / "asks.json";
    auto text = core::read_file_bytes(file, core::Links::Follow, core::max_json_bytes);
    if (!text) {
        // A missing file alone leads to a rebuild. Other read errors, like text that doesn't
        // parse, go on to the damaged case below.
        if (text.error() == std::errc::no_such_file_or_directory) return rebuild_from_kept_asks(*folder);
    } else if (auto entries = parse_asks_file(*text)) {
        return {std::move(*entries), false};
    }
    // A damaged history counts as a full day from when it was last written,
    // so losing the file never hands out extra asks.
    std::uint64_t at = now;
    // A modification time in the future is ignored, so it can't stretch the block beyond a day
    // from now. For a file last written two hours ago, the next ask fits in 22 hours. The three
    // entries below have to match asks_per_day, or the day wouldn't read as full.
    if (auto modified = file_modified_millis(file); modified && *modified < now) at = *modified;
    return {{{at, ""}, {at, ""}, {at, ""}}, true};
}

std::string iso_text(std::uint64_t ms) {
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t days = static_cast<std::int64_t>(ms / 86'400'000);
    // Counts from 1 March of year 0, so a leap day falls at the end of its year. For ms = 0, z is
    // 719468, era 4, yoe 369 and doy 306.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so January and February are 10 and 11 and belong to the next
    // calendar year. Continuing with doy 306, mp is 10, which gives 1 January and 369 + 1600 + 1 =
    // 1970.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const std::uint64_t seconds = (ms / 1000) % 86'400;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, seconds / 3600,
                       (seconds / 60) % 60, seconds % 60, ms % 1000);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares against the room left above b, since a + b itself could already have wrapped.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::vector<std::uint64_t> times_in_window(const std::vector<AskEntry>& entries, std::uint64_t now,
                                           std::uint64_t window_ms, const std::string* session_id) {
    std::vector<std::uint64_t> times;
    const std::uint64_t upper = saturating_add(now, window_ms);
    for (const auto& entry : entries) {
        if (session_id && entry.session_id != *session_id) continue;
        // An entry exactly one window old has left: with a day's window and now at 100,000,000,
        // 13,600,000 is out and 13,600,001 counts. Times ahead of now, as after the clock is set
        // back, count up to one window ahead.
        if (saturating_add(entry.at, window_ms) > now && entry.at <= upper) times.push_back(entry.at);
    }
    std::ranges::sort(times);
    return times;
}

std::uint64_t next_ask_at(const std::vector<std::uint64_t>& ascending, std::uint64_t limit, std::uint64_t window_ms) {
    const std::size_t used = ascending.size();
    // Enough of the oldest times must leave for limit - 1 to remain: with five times and a limit
    // of three, that is the one at index 2. Below the limit this gives when the oldest leaves,
    // though an ask already fits. The list must not be empty.
    const std::uint64_t leaving = used >= limit ? ascending[used - limit] : ascending.front();
    return saturating_add(leaving, window_ms);
}

json ask_bounds(const sessions::SessionRuntime& rt, std::string_view project_id, std::uint64_t now) {
    AskTimes history = read_ask_times(rt.data_dir, project_id, now);
    auto day = times_in_window(history.entries, now, day_window_ms, nullptr);
    const std::uint64_t used = day.size();
    json next_at = nullptr, next_at_iso = nullptr;
    if (used > 0) {
        std::uint64_t at = next_ask_at(day, asks_per_day, day_window_ms);
        next_at = at;
        next_at_iso = iso_text(at);
    }
    std::set<std::string> session_ids;
    // Entries without a session id count in the day's use above but get no row of their own. The
    // set gives the rows a stable order by id.
    for (const auto& entry : history.entries)
        if (!entry.session_id.empty()) session_ids.insert(entry.session_id);
    json sessions = json::array();
    for (const auto& id : session_ids) {
        auto times = times_in_window(history.entries, now, session_window_ms, &id);
        if (times.empty()) continue;
        std::uint64_t at = next_ask_at(times, asks_per_session, session_window_ms);
        // The sizes are unsigned, so a use above the limit is held at 0 left instead of wrapping
        // to a huge number.
        sessions.push_back({{"left", times.size() >= asks_per_session ? 0 : asks_per_session - times.size()},
                            {"nextAt", at},
                            {"nextAtIso", iso_text(at)},
                            {"sessionId", id},
                            {"used", times.size()}});
    }
    return json{{"damaged", history.damaged},
                {"left", used >= asks_per_day ? 0 : asks_per_day - used},
                {"nextAt", next_at},
                {"nextAtIso", next_at_iso},
                {"perDay", asks_per_day},
                {"perSession", asks_per_session},
                {"running", sessions::running_ask_progress(rt, project_id)},
                {"sessionWindowMs", session_window_ms},
                {"sessions", std::move(sessions)},
                {"used", used},
                {"windowMs", day_window_ms}};
}

}  // namespace pellora::visibility
