// A file call is judged, and its card drawn, by the file the agent's own
// tool touches for that text: written here through the real tool, then
// looked for where the decision said.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "tools/session_paths.hpp"

namespace fs = std::filesystem;
using namespace pellora::sessions;
using nlohmann::json;

namespace {

TEST(ToolPaths, AFileCallNamesWhatTheToolTouches) {
    pellora::testing::PolicyPlaces places;
    const auto context = places.context();
    const fs::path elsewhere = places.data.parent_path() / "elsewhere";
    fs::create_directories(elsewhere);
    struct Row {
        std::string text;
        std::optional<std::string> asks_for;  // the card's path; none when allowed as a file of the session
    };
    const Row rows[] = {
        // Shorthands the tool doesn't read are names in the session folder.
        {"~/notes.md", std::nullopt},
        {"file:///etc/pellora-test.md", std::nullopt},
        {"file://localhost" + elsewhere.string() + "/a.md", std::nullopt},
        {"@notes.md", std::nullopt},
        {"$HOME/notes.md", std::nullopt},
        {"work/a\u00A0b.md", std::nullopt},
        // What does lead out is named as it is.
        {elsewhere.string() + "/b.md", elsewhere.string() + "/b.md"},
        {"../../../elsewhere/c.md", elsewhere.string() + "/c.md"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        PolicyFile state;
        Decide request;
        request.call_id = "c1";
        request.tool = "write";
        request.args = {{"path", row.text}};
        Evaluation outcome = evaluate_tool_call(context, state, request);
        fs::path touched;
        if (row.asks_for) {
            ASSERT_EQ(outcome.kind, Evaluation::Kind::Ask);
            EXPECT_EQ(outcome.approval["path"], *row.asks_for);
            EXPECT_EQ(outcome.approval["title"], "Write " + *row.asks_for + "?");
            EXPECT_EQ(outcome.approval["suggestedRule"], "Write(" + *row.asks_for + ")");
            touched = *row.asks_for;
        } else {
            ASSERT_EQ(outcome.kind, Evaluation::Kind::Allow) << outcome.approval.dump();
            touched = places.session / row.text;
        }
        auto path = pellora::agent::resolve_agent_path(places.session, row.text);
        auto written = pellora::agent::write_agent_file(places.session, path, "written");
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(pellora::testing::read_file(touched), "written") << touched;
    }
    // Nothing reached the places the shorthands would have named.
    EXPECT_FALSE(fs::exists("/etc/pellora-test.md"));
    EXPECT_FALSE(fs::exists(elsewhere / "a.md"));
}

}  // namespace
