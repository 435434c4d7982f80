// A project's ask history (asks.json and the kept asks it is rebuilt from),
// the limits reported before an ask, and the running-ask progress.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sessions/runtime/running_asks.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "core/files.hpp"
#include "visibility/ask_history.hpp"
#include "visibility/ask_limits.hpp"
#include "visibility/check_mutation_id.hpp"
#include "visibility/kept_asks.hpp"
#include "visibility_fixture.hpp"

namespace pellora::visibility {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Times here are milliseconds since 1970. `now` is the fixed moment 2027-01-15T08:00:00Z, handed
// to the functions under test in place of the real clock, so window edges can be checked to the
// millisecond.
constexpr std::uint64_t hour = 3'600'000;
constexpr std::uint64_t day = 24 * hour;
constexpr std::uint64_t now = 1'800'000'000'000;

// Sets a file's modification time to `ms` since 1970.
void set_mtime(const fs::path& file, std::uint64_t ms) {
    // The time splits into whole seconds and the rest as nanoseconds: 1500 ms becomes 1 s and
    // 500'000'000 ns. Both slots, access and modification time, get the same value. A failed
    // ASSERT here only leaves this helper; the calling test runs on with the failure recorded.
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct HistoryFixture : ::testing::Test {
    // Must stay declared before `folder`, whose initialiser reads the data path from it; members
    // are built in order of declaration.
    pt::RuntimeFixture runtime;
    fs::path folder = *sessions::visibility_dir(runtime.data.path(), "proj");

    void write_asks(std::string_view text) { pt::write_file(folder / "asks.json", text); }
    // Writes the head first and sets the time after, because writing the file would replace the
    // time with the real clock's.
    fs::path keep_ask(std::string_view id, const json& head, std::uint64_t mtime) {
        fs::path file = folder / "asks" / (std::string(id) + ".json");
        pt::write_file(file, head.dump());
        set_mtime(file, mtime);
        return file;
    }
    json bounds() { return ask_bounds(*runtime.rt, "proj", now); }
};

TEST(AsksFile, IsWrittenInItsExactLayout) {
    // An empty list is closed on the same line as `[]`, while entries below are spread one field
    // to a line. The comparison covers every space, and no line break follows the last brace.
    EXPECT_EQ(render_asks_file({}), "{\n  \"v\": 1,\n  \"asks\": []\n}");
    EXPECT_EQ(render_asks_file({{5, "s-1"}, {7, ""}}),
              "{\n  \"v\": 1,\n  \"asks\": [\n    {\n      \"at\": 5,\n      \"sessionId\": \"s-1\"\n    },\n"
              "    {\n      \"at\": 7,\n      \"sessionId\": \"\"\n    }\n  ]\n}");
    // Reading back what was written must give the same entries in the same order, including the
    // empty session id, which stands for an ask with no known session.
    auto back = parse_asks_file(render_asks_file({{5, "s-1"}, {7, ""}}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, (std::vector<AskEntry>{{5, "s-1"}, {7, ""}}));
}

// Pins what the reader forgives and what it refuses. `v` must be there, but 9 passes as well as 1;
// `asks` may be missing and unknown keys are ignored. The positional form `[1, [[3, "s"]]]` reads
// as v 1 with one ask at 3 by "s". A repeated key, a fractional, negative or null time, or text
// after the value refuses the whole file instead of dropping one entry.
TEST(AsksFile, ReadsLenientlyButRefusesWhatIsAmbiguous) {
    struct Case {
        const char* text;
        bool valid;
        std::size_t count;
    };
    const Case cases[] = {
        {R"({"v": 1})", true, 0},
        {R"({"asks": [{"sessionId": "s", "at": 3, "x": 1}], "v": 9, "y": null})", true, 1},
        {R"([1, [[3, "s"]]])", true, 1},
        {R"({})", false, 0},
        {R"({"v": 1, "v": 1})", false, 0},
        {R"({"v": 1, "asks": [{"at": 1.5, "sessionId": "s"}]})", false, 0},
        {R"({"v": 1, "asks": [{"at": -1, "sessionId": "s"}]})", false, 0},
        {R"({"v": 1, "asks": [{"at": null, "sessionId": "s"}]})", false, 0},
        {R"({"v": 1} x)", false, 0},
        {"not json", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_asks_file(c.text);
        // ASSERT, not EXPECT: the size check below would otherwise read through an empty optional.
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(parsed->size(), c.count);
        }
    }
}

TEST(IsoText, WritesUtcWithMilliseconds) {
    EXPECT_EQ(iso_text(0), "1970-01-01T00:00:00.000Z");
    // One day plus 3'723'004 ms, which is 1 h (3'600'000), 2 min (120'000), 3 s (3'000) and 4 ms,
    // so each field shows its own digit and the padding with zeros is seen.
    EXPECT_EQ(iso_text(86'400'000 + 3'723'004), "1970-01-02T01:02:03.004Z");
    // A leap day in a century year: 2000 divides by 400, so it has a 29 February.
    EXPECT_EQ(iso_text(951'782'400'000), "2000-02-29T00:00:00.000Z");
}

TEST_F(HistoryFixture, NothingAskedYet) {
    json b = bounds();
    EXPECT_EQ(b["used"], 0);
    EXPECT_EQ(b["left"], 3);
    // With no ask in the window there is no time to wait for, so both forms of the next time are
    // null, not 0 or an empty text.
    EXPECT_TRUE(b["nextAt"].is_null());
    EXPECT_TRUE(b["nextAtIso"].is_null());
    EXPECT_EQ(b["sessions"], json::array());
    EXPECT_EQ(b["damaged"], false);
    EXPECT_TRUE(b["running"].is_null());
    EXPECT_EQ(b["perDay"], 3);
    EXPECT_EQ(b["perSession"], 3);
    EXPECT_EQ(b["windowMs"], 86'400'000);
    EXPECT_EQ(b["sessionWindowMs"], 604'800'000);
    // A project id that would climb out of the data folder yields no entries; the call neither
    // throws nor reads elsewhere.
    EXPECT_TRUE(read_ask_times(runtime.data.path(), "../bad", now).entries.empty());
}

// An ask counts for the day while it is less than 24 hours old, and the next time is when enough
// asks have aged out. With four asks, the one 4 hours old leaving still keeps three, so the wait
// is for the one 3 hours old: now - 3h + 24h. In "edges" the ask exactly a day old no longer
// counts, while the one a day ahead does and leaves at now + 2 days. Asks without a session id
// fill the day but make no session row.
TEST_F(HistoryFixture, TheDayAndSessionWindows) {
    struct Case {
        const char* name;
        std::vector<AskEntry> entries;
        std::uint64_t used, left;
        // Held as json so that a case can expect either a time or null.
        json next_at;
        std::size_t sessions;
    };
    const Case cases[] = {
        {"three sessions", {{now - hour, "a"}, {now - 2 * hour, "b"}, {now - 23 * hour, "c"}}, 3, 0, now + hour, 3},
        {"four asks", {{now - 4 * hour, "a"}, {now - 3 * hour, "a"}, {now - 2 * hour, "a"}, {now - hour, "a"}}, 4, 0,
         now - 3 * hour + day, 1},
        {"edges", {{now - day, "a"}, {now + day, "a"}}, 1, 2, now + 2 * day, 1},
        {"eight days ago", {{now - 8 * day, "old"}}, 0, 3, nullptr, 0},
        {"no session id", {{now - hour, ""}, {now - 2 * hour, ""}}, 2, 1, now - 2 * hour + day, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_asks(render_asks_file(c.entries));
        json b = bounds();
        EXPECT_EQ(b["used"], c.used);
        // Never falls below zero: four asks against a limit of three still leave 0.
        EXPECT_EQ(b["left"], c.left);
        EXPECT_EQ(b["nextAt"], c.next_at);
        if (!c.next_at.is_null()) {
            EXPECT_EQ(b["nextAtIso"], iso_text(c.next_at.get<std::uint64_t>()));
        }
        EXPECT_EQ(b["sessions"].size(), c.sessions);
    }
}

TEST_F(HistoryFixture, ASessionsOwnWindow) {
    // Entries are out of order on purpose. The one from 9 days ago is outside the session's 7
    // days, so three count, and the oldest of them, 6 days old, leaves the window a day from now.
    write_asks(render_asks_file({{now - 6 * day, "s"}, {now - 2 * day, "s"}, {now - hour, "s"}, {now - 9 * day, "s"}}));
    json b = bounds();
    ASSERT_EQ(b["sessions"].size(), 1u);
    // Compares the whole row, so an added or missing key fails too.
    EXPECT_EQ(b["sessions"][0],
              (json{{"left", 0}, {"nextAt", now - 6 * day + 7 * day}, {"nextAtIso", iso_text(now + day)},
                    {"sessionId", "s"}, {"used", 3}}));
}

TEST_F(HistoryFixture, ADamagedFileFillsTheDay) {
    // Valid JSON, but without `v` the reader refuses it, which makes the history damaged rather
    // than empty.
    write_asks("{}");
    set_mtime(folder / "asks.json", now - hour);
    AskTimes times = read_ask_times(runtime.data.path(), "proj", now);
    EXPECT_TRUE(times.damaged);
    // A damaged file could hide any number of asks, so it counts as three at the file's own
    // modification time. That closes the day until 24 hours after that time. The ids are empty, so
    // no session is charged for them.
    EXPECT_EQ(times.entries, (std::vector<AskEntry>{{now - hour, ""}, {now - hour, ""}, {now - hour, ""}}));
    json b = bounds();
    EXPECT_EQ(b["used"], 3);
    EXPECT_EQ(b["left"], 0);
    EXPECT_EQ(b["damaged"], true);
    EXPECT_EQ(b["sessions"], json::array());

    // Without that cap, a file dated an hour ahead would keep the day full for 25 hours instead of
    // 24.
    set_mtime(folder / "asks.json", now + hour);  // a time ahead of the clock counts from now
    EXPECT_EQ(read_ask_times(runtime.data.path(), "proj", now).entries.front().at, now);
}

// Only the first file counts. Its ask time is the file's modification time, as the head carries no
// start time. The second is marked free, the third has upper-case digits in its name, and the last
// has a null where a boolean belongs, so its head can't be read. The unreadable kept ask is
// skipped and doesn't make the history damaged.
TEST_F(HistoryFixture, AMissingFileIsRebuiltFromTheKeptAsks) {
    keep_ask("ask0000000000000001", {{"sessionId", "s"}, {"free", false}}, now - 2 * hour);
    keep_ask("ask0000000000000002", {{"sessionId", "s"}, {"free", true}}, now - hour);
    keep_ask("ask00000000000000AA", {{"sessionId", "s"}}, now - hour);  // not a kept ask's name
    pt::write_file(folder / "asks" / "ask0000000000000003.json", R"({"sessionId": "s", "free": null})");
    AskTimes times = read_ask_times(runtime.data.path(), "proj", now);
    EXPECT_FALSE(times.damaged);
    EXPECT_EQ(times.entries, (std::vector<AskEntry>{{now - 2 * hour, "s"}}));
    // Reading rebuilds the list in memory only; it must not create the file.
    EXPECT_FALSE(fs::exists(folder / "asks.json"));
}

TEST(KeptAsks, NamesAndHeads) {
    // An id is "ask" and exactly 16 lower-case hex digits. The refused ones have capitals, 15
    // digits, 17 digits and another prefix.
    EXPECT_TRUE(is_ask_id("ask0123456789abcdef"));
    for (const char* bad : {"ask0123456789ABCDEF", "ask0123456789abcde", "ask0123456789abcdef0", "asp0123456789abcdef"})
        EXPECT_FALSE(is_ask_id(bad)) << bad;

    // The positional form of a head: the fifth value is the start time and the seventh the site.
    // `free` isn't among these seven values and falls back to false.
    auto array_head = parse_stored_head(R"(["p", "s", "a", "/o", 5, 2, "https://x.test"])");
    ASSERT_TRUE(array_head.has_value());
    EXPECT_FALSE(array_head->free);
    EXPECT_EQ(array_head->started_at, 5u);
    EXPECT_EQ(array_head->site_url, "https://x.test");
    EXPECT_FALSE(parse_stored_head(R"({"free": null})").has_value());
    // 1e3 equals 1000 but is a floating-point number in JSON, and only whole-number notation is
    // taken for a time.
    EXPECT_FALSE(parse_stored_head(R"({"startedAt": 1e3})").has_value());
    EXPECT_FALSE(parse_stored_head(R"({"sessionId": "a", "sessionId": "b"})").has_value());
    // In the positional form the values can't be told apart by name, so a short list is refused,
    // whereas the object form may leave fields out.
    EXPECT_FALSE(parse_stored_head(R"(["p", "s"])").has_value());
    EXPECT_TRUE(parse_stored_head(R"({"cells": [1, 2], "free": true})")->free);
    // Only the head is kept of the rest, but a repeat deep inside, a list in
    // place of a text or text after the value still spoil it.
    EXPECT_FALSE(parse_stored_head(R"({"cells": [{"state": "a", "state": "b"}]})").has_value());
    EXPECT_FALSE(parse_stored_head(R"({"projectId": ["p"]})").has_value());
    EXPECT_FALSE(parse_stored_head(R"({"free": false} x)").has_value());
    // A key of the same name inside a cell must not be taken for the head's own.
    EXPECT_EQ(parse_stored_head(R"({"cells": [{"sessionId": "x"}], "sessionId": "s"})")->session_id, "s");
}

TEST(KeptAsks, ThirtyOneKeptBecomeThirtyOldestFirstThenByPath) {
    pt::TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 31; ++i) {
        // Names count down as `i` goes up: file 0 ends in 64 (100 in hex) and file 1 in 63. The
        // later file of the tied pair therefore sorts first by path, so a tie settled by order of
        // creation would delete the wrong one.
        fs::path file = dir.path() / fmt::format("ask{:016x}.json", 100 - i);
        pt::write_file(file, "{}");
        // Files 0 and 1 share the oldest time; each later one is `i` seconds newer.
        set_mtime(file, i < 2 ? now - day : now - day + static_cast<std::uint64_t>(i) * 1000);
        files.push_back(file);
    }
    // Two files share the oldest time: the one whose path sorts first goes.
    prune_kept_asks(dir.path(), files.back());
    EXPECT_EQ(list_kept_asks(dir.path()).size(), 30u);
    EXPECT_TRUE(fs::exists(files[0]));
    EXPECT_FALSE(fs::exists(files[1]));

    // The file just written is never deleted, even when its time is the oldest.
    fs::path newest = dir.path() / "ask00000000000000ff.json";
    pt::write_file(newest, "{}");
    // Now the oldest of 31 files again, so by age alone it would be the one to go.
    set_mtime(newest, now - 2 * day);
    prune_kept_asks(dir.path(), newest);
    EXPECT_TRUE(fs::exists(newest));
    // files[0] is the next oldest, so its survival shows that sparing the new file doesn't cost
    // another one its place.
    EXPECT_TRUE(fs::exists(files[0]));
}

TEST_F(HistoryFixture, TheRunningAsksProgress) {
    auto record = std::make_shared<sessions::AskRecord>();
    record->ask_id = "ask0000000000000009";
    record->project_id = "proj";
    record->session_id = "s";
    // Three questions to two assistants make the total of 6. In the expected progress each
    // assistant's own total is the question count, 3.
    record->question_count = 3;
    record->total = 6;
    record->started_at = now;
    record->progress.assistants = {{"chatgpt", 1}, {"claude", 0}};
    record->progress.done = 1;
    {
        // The lock covers only the change to the shared list and is released at the end of the
        // block, before the progress is read.
        std::lock_guard lock(runtime.rt->running_asks.lock);
        runtime.rt->running_asks.records.push_back(record);
    }
    EXPECT_TRUE(sessions::running_ask_progress(*runtime.rt, "proj").is_null());  // listed but not registered
    {
        std::lock_guard lock(runtime.rt->running_asks.lock);
        // The progress needs both halves: the record in the list and the project's entry naming
        // its id.
        runtime.rt->running_asks.by_project["proj"] = record->ask_id;
    }
    // Object keys compare in any order, but the assistants are a list, so their order has to match
    // that of the record.
    json expected{{"askId", "ask0000000000000009"},
                  {"assistants", {{{"done", 1}, {"id", "chatgpt"}, {"total", 3}}, {{"done", 0}, {"id", "claude"}, {"total", 3}}}},
                  {"done", 1},
                  {"projectId", "proj"},
                  {"sessionId", "s"},
                  {"startedAt", now},
                  {"state", "running"},
                  {"total", 6}};
    EXPECT_EQ(sessions::running_ask_progress(*runtime.rt, "proj"), expected);
    EXPECT_EQ(bounds()["running"], expected);
    EXPECT_TRUE(sessions::running_ask_progress(*runtime.rt, "other").is_null());
}

}  // namespace
}  // namespace pellora::visibility

namespace pellora::visibility {
namespace {

// The expected ids were computed apart from this code (SHA-256 by another
// tool, then the version and variant bits set by hand).
TEST(CheckMutationId, IsTheVersionEightUuidOfProjectAndAsk) {
    // The third group starts with 8, the version, and the fourth with 9 or a, which carries the
    // variant bits. The same project and ask must keep giving the same id; changing only the
    // project, as below, gives another.
    EXPECT_EQ(check_mutation_id("proj_1", "ask0123456789abcdef"), "15368f80-627e-8e88-915a-06910e0657e5");
    EXPECT_EQ(check_mutation_id("proj_2", "ask0123456789abcdef"), "ae9c9005-f55c-83fa-a2af-59b4c71146e2");
}

}  // namespace
}  // namespace pellora::visibility

namespace pellora::visibility {
namespace {

// In "session wins" the three asks also fill the day, yet the session's limit is the one reported:
// it lasts longer, until now - 3h + 7 days. An ask dated ahead of the clock counts like a past
// one. In "room left" the ask exactly a day old is out of the day, leaving two of three, and the
// session has only one.
TEST(AskLimits, SessionFirstThenTheDay) {
    struct Case {
        const char* name;
        std::vector<AskEntry> entries;
        const char* bound;  // nullptr: no limit
        std::uint64_t next_at;
    };
    const Case cases[] = {
        {"day, other sessions", {{now - 3 * hour, "a"}, {now - 2 * hour, "b"}, {now - hour, "c"}}, "day", now - 3 * hour + day},
        {"session wins", {{now - 3 * hour, "me"}, {now - 2 * hour, "me"}, {now - hour, "me"}}, "session",
         now - 3 * hour + 7 * day},
        {"future entry counts", {{now - 5 * day, "me"}, {now - 4 * day, "me"}, {now + 2 * hour, "me"}}, "session",
         now - 5 * day + 7 * day},
        {"room left", {{now - 2 * hour, "me"}, {now - day, "a"}, {now - hour, "b"}}, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto limit = check_ask_limits(c.entries, "me", now);
        ASSERT_EQ(limit.has_value(), c.bound != nullptr);
        // A case with no limit is done here; the lines below read the limit's fields.
        if (!limit) continue;
        EXPECT_EQ(limit->bound, c.bound);
        EXPECT_EQ(limit->next_at, c.next_at);
    }
}

TEST(AskLimits, TheFailureSaysWhenToRetry) {
    const std::uint64_t at = 1'800'003'600'500;  // 2027-01-15T09:00:00.500Z
    // Asked 1.5 seconds early, and the wait is rounded up to 2, so a caller that waits that long
    // doesn't come back too soon.
    auto day = ask_limit_error({"day", at}, at - 1'500);
    EXPECT_EQ(day.status, 429);
    EXPECT_EQ(day.body["error"]["code"], "limit_reached");
    EXPECT_EQ(day.body["error"]["message"],
              fmt::format("Asked 3 times in the last 24 hours. The next ask can start at {}.", utc_minute_text(at)));
    EXPECT_EQ(day.body["error"]["retry_after_seconds"], 2);
    EXPECT_EQ(day.body["error"]["details"], (json{{"bound", "day"}, {"nextAt", at}, {"nextAtIso", iso_text(at)}}));
    // Seconds are cut off, not rounded: 01:02:03.004 shows as 01:02.
    EXPECT_EQ(utc_minute_text(86'400'000 + 3'723'004), "1970-01-02 01:02 UTC");
    // 5 ms after the limit has ended the wait is 0, not a negative number.
    auto session = ask_limit_error({"session", at}, at + 5);
    EXPECT_EQ(session.body["error"]["retry_after_seconds"], 0);
    EXPECT_TRUE(session.body["error"]["message"].get<std::string>().starts_with("This session asked 3 times in the last 7 days."));
}

TEST_F(HistoryFixture, RecordingAnAskChecksAgainAndKeepsTheFileTidy) {
    std::vector<AskEntry> entries{{now - 31 * day, "old"}};
    // All 200 are older than both windows and belong to another session, so they can't stop the
    // new ask; they only fill the file.
    for (int i = 0; i < 200; ++i) entries.push_back({now - 29 * day + static_cast<std::uint64_t>(i), "x"});
    write_asks(render_asks_file(entries));
    ASSERT_TRUE(record_ask(runtime.data.path(), "proj", "me", now).has_value());
    auto stored = parse_asks_file(*core::read_file_bytes(folder / "asks.json"));
    ASSERT_TRUE(stored.has_value());
    // 201 entries and the new one make 202, and the newest 200 stay: the 31-day-old one and the
    // first of the "x" entries are gone, so the file now starts at the entry with 1 ms added.
    ASSERT_EQ(stored->size(), 200u);
    EXPECT_EQ(stored->front().at, now - 29 * day + 1);
    EXPECT_EQ(stored->back(), (AskEntry{now, "me"}));

    write_asks(render_asks_file({{now - 3, "me"}, {now - 2, "me"}, {now - 1, "me"}}));
    // record_ask checks the limits itself against the file as it is now, so a caller whose earlier
    // check has gone stale is still refused, and the file keeps its three entries.
    auto refused = record_ask(runtime.data.path(), "proj", "me", now);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().body["error"]["details"]["bound"], "session");
    EXPECT_EQ(parse_asks_file(*core::read_file_bytes(folder / "asks.json"))->size(), 3u);
}

TEST_F(HistoryFixture, AFailedWriteRecordsNothing) {
    // A full folder where the file goes: it reads as a damaged history of two
    // days ago (no limit reached), and the rename over it fails.
    pt::write_file(folder / "asks.json" / "inside", "x");
    // Set after the file inside is written, since adding an entry to a folder changes the folder's
    // own time.
    set_mtime(folder / "asks.json", now - 2 * day);
    auto failed = record_ask(runtime.data.path(), "proj", "me", now);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().status, 500);
    EXPECT_TRUE(failed.error().body["error"]["message"].get<std::string>().starts_with("Couldn’t record the ask: "));
    EXPECT_TRUE(fs::is_directory(folder / "asks.json"));
}

}  // namespace
}  // namespace pellora::visibility
