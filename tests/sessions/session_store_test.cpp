/*
 * Pins the stored form of a session record from both ends: the exact text the renderer gives, what
 * the parser takes or refuses, and what the writer leaves on disk. Most tests start from one
 * sample record, render it, and either compare the text or edit it by search and replace before
 * parsing it. Those edits find their place only while the renderer keeps its spacing and key
 * order, so a change of layout breaks the refusal cases too. The id check stands apart, with the
 * folder lookup that refuses a malformed id.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sessions/session_meta.hpp"

using namespace pellora::sessions;
using pellora::testing::TempDir;

namespace {

// The quotes and the tab must be escaped in JSON, while the accented letter and the slash must
// pass unchanged. The three times differ, so two swapped fields would show in the text.
SessionMeta sample() {
    SessionMeta m;
    m.id = "s0123456789ab";
    m.owner_user_id = "u1";
    m.project_id = "p1";
    m.project_name = "Café \"Noir\"";
    m.name = "Launch\twith/slash";
    m.created_at = 1;
    m.last_opened_at = 2;
    m.last_active_at = 3;
    m.state = SessionState::Quit;
    return m;
}

}  // namespace

// An id is "s" and exactly twelve lower-case hex digits. The refused ones break one rule at a
// time: a capital digit, eleven digits, thirteen digits, another first letter, nothing at all.
TEST(SessionId, AcceptsOnlyLowerCaseHexAfterS) {
    EXPECT_TRUE(is_session_id("s0123456789ab"));
    for (const char* bad : {"s0123456789aB", "s0123456789a", "s0123456789abc", "t0123456789ab", ""})
        EXPECT_FALSE(is_session_id(bad)) << bad;
    // A malformed id yields an error in place of a path, so no folder name is ever built from it
    // here.
    auto dir = session_dir("/data", "S0123456789ab");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), "not a session id");
}

TEST(SessionJson, EmptyRecordIsWrittenInItsExactLayout) {
    std::string expected =
        "{\n"
        "  \"version\": 1,\n"
        "  \"id\": \"s0123456789ab\",\n"
        "  \"ownerUserId\": \"u1\",\n"
        "  \"projectId\": \"p1\",\n"
        "  \"projectName\": \"Café \\\"Noir\\\"\",\n"
        "  \"name\": \"Launch\\twith/slash\",\n"
        "  \"createdAt\": 1,\n"
        "  \"lastOpenedAt\": 2,\n"
        "  \"lastActiveAt\": 3,\n"
        "  \"state\": \"quit\",\n"
        "  \"agents\": [],\n"
        "  \"views\": [],\n"
        "  \"held\": [],\n"
        "  \"saved\": []\n"
        "}";
    EXPECT_EQ(render_session_json(sample()), expected);
}

// Absent values take two forms, a written null or no key at all, and a reader of the format can
// tell them apart. The searches pin which field uses which.
TEST(SessionJson, OptionalFieldsAreNullOrLeftOutAsTheFormatSays) {
    SessionMeta m = sample();
    AgentMeta plain{.id = "a1", .kind = "terminal", .name = "Shell", .created_at = 5};
    AgentMeta chosen = plain;
    chosen.id = "a2";
    // The third member stays unset and must be left out: the expected block closes straight after
    // "model".
    chosen.model = AgentModelRef{"c", "m", std::nullopt};
    m.agents = {plain, chosen};
    ViewMeta view{.id = "v1", .name = "n", .title = "t", .kind = "images", .agent_id = "a1"};
    // Given with z first but expected with a first, because nlohmann::json keeps object keys
    // sorted.
    view.form = nlohmann::json{{"z", 1}, {"a", 2}};
    view.job = ImageJob{.prompt = "p", .state = "running", .items = {{"waiting"}}};
    view.job->failure = Failure{.kind = "declined", .message = "no"};
    m.views = {view};
    m.saved = {SavedItem{.view_id = "v1", .asset_id = "x", .title = "T"}};
    std::string text = render_session_json(m);

    EXPECT_NE(text.find("\"startedAt\": null,\n      \"claudeSessionId\": null,\n      \"lastExit\": null,\n"
                        "      \"wasRunning\": false\n    }"),
              std::string::npos);
    EXPECT_NE(text.find("\"model\": {\n        \"choiceId\": \"c\",\n        \"model\": \"m\"\n      }"), std::string::npos);
    EXPECT_NE(text.find("\"form\": {\n        \"a\": 2,\n        \"z\": 1\n      }"), std::string::npos);
    EXPECT_NE(text.find("\"failure\": {\n          \"kind\": \"declined\",\n          \"message\": \"no\",\n"
                        "          \"at\": 0\n        }"),
              std::string::npos);
    // These search the whole text, so neither key may appear in any agent, view or saved item.
    EXPECT_EQ(text.find("\"skill\""), std::string::npos);
    EXPECT_EQ(text.find("\"contentId\""), std::string::npos);
    EXPECT_NE(text.find("\"savedAssetId\": null"), std::string::npos);

    // Compares text with text: a written field that the reader dropped or changed would differ in
    // the second rendering.
    auto back = parse_session_json(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(render_session_json(*back), text);
}

TEST(SessionJson, ReaderRefusesWhatItCannotTrust) {
    std::string base = render_session_json(sample());
    // Edits a fresh copy each time, at the first match, so cases don't build on one another. The
    // searched text must occur in the base, since replace throws when find comes back with npos.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string t = base;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    // Several cases come in pairs around one rule: a missing list reads as empty but a null one is
    // refused, and the array form takes its values in the order the object writes its keys.
    const Case cases[] = {
        {"duplicate key", with("\"name\": ", "\"name\": \"x\", \"name\": "), false},
        {"duplicate key deep inside a free-form value",
         with("\"views\": []", "\"views\": [{\"id\":\"v\",\"name\":\"n\",\"title\":\"t\",\"kind\":\"k\",\"agentId\":\"a\","
                                "\"createdAt\":1,\"updatedAt\":1,\"form\":{\"q\":1,\"q\":2}}]"),
         false},
        {"newer version", with("\"version\": 1", "\"version\": 2"), false},
        {"unknown state", with("\"quit\"", "\"paused\""), false},
        {"state as unit variant object", with("\"quit\"", "{\"closed\": null}"), true},
        {"missing name", with("\"name\": \"Launch\\twith/slash\",\n", ""), false},
        {"missing lists default to empty", with(",\n  \"agents\": [],\n  \"views\": [],\n  \"held\": [],\n  \"saved\": []", ""), true},
        {"null list", with("\"held\": []", "\"held\": null"), false},
        {"negative time", with("\"createdAt\": 1", "\"createdAt\": -1"), false},
        {"fractional time", with("\"createdAt\": 1", "\"createdAt\": 1.5"), false},
        {"extra key is skipped", with("\"version\": 1", "\"version\": 1, \"future\": {\"x\": [1]}"), true},
        {"trailing text", base + " x", false},
        {"record as an array", R"(["1"])", false},
        {"array form", R"([1,"s0123456789ab","u","p","P","n",1,2,3,"open"])", true},
        // Refused at the depth limit, at once: copying or printing it would
        // run the reader out of stack.
        {"100,000 nested arrays in a free-form value",
         with("\"version\": 1", "\"version\": 1, \"future\": " + std::string(100'000, '[') + std::string(100'000, ']')),
         false},
    };
    for (const auto& c : cases) {
        auto got = parse_session_json(c.text);
        EXPECT_EQ(static_cast<bool>(got), c.ok) << c.what;
    }
    auto newer = parse_session_json(with("\"version\": 1", "\"version\": 2"));
    EXPECT_EQ(newer.error().message(), "made by a newer pellora");
}

// Version 0 is accepted and written back as 0, not raised to 1.
TEST(SessionJson, DefaultedFieldsReadAsFalseOrZeroButNotFromNull) {
    std::string agent = R"({"id":"a","kind":"claude","name":"C","createdAt":1})";
    std::string text = R"({"version":0,"id":"s","ownerUserId":"u","projectId":"p","projectName":"P","name":"n",)"
                       R"("createdAt":1,"lastOpenedAt":1,"lastActiveAt":1,"state":"open","agents":[)" + agent + "]}";
    auto meta = parse_session_json(text);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->version, 0u);
    EXPECT_FALSE(meta->agents[0].was_running);
    EXPECT_NE(render_session_json(*meta).find("\"version\": 0"), std::string::npos);

    std::string null_flag = text;
    // The 14 is the length of "createdAt":1} with its quotes. The brace makes the search hit the
    // agent's field, as the session's own is followed by a comma.
    null_flag.replace(null_flag.find("\"createdAt\":1}"), 14, "\"createdAt\":1,\"wasRunning\":null}");
    EXPECT_FALSE(parse_session_json(null_flag));
}

TEST(SessionJson, WriteReplacesTheFileWholeAndNeedsItsFolder) {
    TempDir dir;
    // Must run before the folder is made, as it checks the refusal without it.
    EXPECT_FALSE(write_session_json(dir.path(), sample())) << "the writer must not make .pellora";
    std::filesystem::create_directories(dir.path() / ".pellora");
    ASSERT_TRUE(write_session_json(dir.path(), sample()));
    std::string stored = pellora::testing::read_file(session_json_path(dir.path()));
    EXPECT_EQ(stored, render_session_json(sample()));
    EXPECT_NE(stored.back(), '\n');
    auto read = read_session_meta(dir.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "Launch\twith/slash");
    // Lists the whole folder, so a leftover shows up under whatever name it has.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / ".pellora"))
        EXPECT_EQ(entry.path().filename(), "session.json") << "no temporary file is left behind";
}
