/*
 * Checks how a stored proposal is reduced to the state a visibility view shows, and how a change
 * notice brings that state into open sessions. The first test feeds hand-made JSON and text to the
 * helpers. The second stores a proposal, puts three sessions into one runtime and looks at the
 * events, the live session and its saved file after each notice. Its event counts run on from
 * notice to notice, so the steps have to keep their order.
 */
#include <gtest/gtest.h>

#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/runtime/visibility_views.hpp"
#include "sessions/session_snapshot.hpp"
#include "visibility/proposal_store.hpp"
#include "visibility_fixture.hpp"

using namespace pellora;
using namespace pellora::sessions;
namespace fs = std::filesystem;
using nlohmann::json;

TEST(VisibilityViews, StatusPointsAndItemsFollowTheStoredProposal) {
    // Builds a proposal that holds nothing but change states and joins the answer as
    // state/pending, so "pending/2" means two changes still wait.
    auto status = [](std::vector<std::string> states) {
        json proposal = {{"changes", json::array()}};
        for (const auto& s : states) proposal["changes"].push_back({{"state", s}});
        auto st = proposal_status(proposal);
        return st.state + "/" + std::to_string(st.pending);
    };
    EXPECT_EQ(status({"pending", "accepted", "pending"}), "pending/2");
    // One declined change is enough to make the whole proposal decided; it is superseded only when
    // it has changes and all of them are, so the empty list below is decided too.
    EXPECT_EQ(status({"superseded", "declined"}), "decided/0");
    EXPECT_EQ(status({"superseded"}), "superseded/0");
    EXPECT_EQ(status({}), "decided/0");

    json proposal = json::parse(R"({"snapshotId":"s","projectId":"p1","proposedAt":7,"git":false,"changes":[
        {"state":"pending","points":3,"checkIds":["a",3,"b"],"checkId":"c"},
        {"state":"pending","points":2.5,"checkId":"c"},
        {"state":"pending","points":-1},
        {"state":"accepted","points":9},
        "not an object"]})");
    json state = visibility_view_state(proposal, " \t ");
    // Only the first change adds points: 2.5 is not a whole number, -1 is negative and the 9
    // belongs to an accepted change.
    EXPECT_EQ(state["points"], 3);
    // Changes with unusable points still count as pending, and the count of five includes the
    // entry that is no object.
    EXPECT_EQ(state["pending"], 3);
    EXPECT_EQ(state["count"], 5);
    EXPECT_EQ(state["siteUrl"], nullptr);
    // The list wins over the single checkId, so "c" is left out here, and the number 3 is dropped.
    // The next change has no list and falls back to its checkId.
    EXPECT_EQ(state["changes"][0]["checkIds"], json({"a", "b"}));
    EXPECT_EQ(state["changes"][1]["checkIds"], json::array({"c"}));
    EXPECT_EQ(state["changes"][2]["checkIds"], json::array());
    // An entry that is no object keeps its place with null fields, so positions still match the
    // stored changes.
    EXPECT_EQ(state["changes"][4].dump(),
              R"({"checkId":null,"checkIds":[],"file":null,"id":null,"impact":null,"op":null,"points":null,"state":null,"title":null})");
    EXPECT_EQ(visibility_view_state(json::object(), "https://example.com")["siteUrl"], "https://example.com");

    // The library's own == calls 1 and 1.0 equal; this comparison tells whole numbers from
    // fractions.
    EXPECT_TRUE(json_values_differ(json(1), json(1.0)));
    // Parsed numbers are unsigned and the built ones signed, yet equal values must not count as a
    // change.
    EXPECT_FALSE(json_values_differ(json::parse("[1,{\"a\":2}]"), json{std::int64_t{1}, {{"a", std::int64_t{2}}}}));
    // Both numbers have the same 64 bits, so a comparison that casts one to the other's type would
    // miss the difference.
    EXPECT_TRUE(json_values_differ(json(-1), json(std::uint64_t(18446744073709551615ull))));
    EXPECT_TRUE(is_uuid("0197F1A2-3b4c-7abc-8def-000000000000"));
    // One digit too few, one too many, a brace in place of a digit, and a dash moved by one place
    // with the total length kept.
    for (const char* bad : {"0197f1a2-3b4c-7abc-8def-00000000000", "0197f1a2-3b4c-7abc-8def-0000000000000",
                            "{197f1a2-3b4c-7abc-8def-000000000000", "0197f1a23-b4c-7abc-8def-000000000000"})
        EXPECT_FALSE(is_uuid(bad)) << bad;
    EXPECT_EQ(encode_url_path("views/my page#1.html"), "views/my%20page%231.html");
    // Escapes work on UTF-8 bytes, so this one letter gives two of them.
    EXPECT_EQ(encode_url_path("é"), "%C3%A9");
}

TEST(VisibilityViews, ANoticeRefreshesTheProjectsOpenSessionsOnce) {
    pt::RuntimeFixture world;
    pt::TempDir folders;
    std::string id = pt::v7_id(1'750'000'000'000);
    // Change "a" is settled in both versions, so the pending points are 3 while "b" waits and 0
    // once it is accepted.
    auto stored = [&](std::string_view second_state) {
        nlohmann::ordered_json proposal = {{"v", 1}, {"projectId", "p1"}, {"snapshotId", id}, {"proposedAt", 5}};
        proposal["changes"] = {{{"id", "a"}, {"state", "accepted"}, {"points", 2}},
                               {{"id", "b"}, {"state", second_state}, {"points", 3}}};
        return proposal;
    };
    ASSERT_TRUE(visibility::store_proposal(world.data.path(), "p1", stored("pending"), {}));

    // Puts a session straight into the runtime's map. Its view starts with the snapshot id alone,
    // so the first notice finds a state to fill in, and the .pellora folder gives the session file
    // a place to be saved.
    auto open = [&](std::string session_id, std::string project, bool with_view) {
        SessionMeta meta;
        meta.id = session_id;
        meta.project_id = project;
        if (with_view) {
            ViewMeta view;
            view.id = "v1";
            view.kind = "visibility";
            view.visibility = json{{"snapshotId", id}};
            meta.views.push_back(view);
        }
        ProjectInfo info{project, "n", "", "", "", "https://example.com"};
        fs::create_directories(folders.path() / session_id / ".pellora");
        auto session = std::make_shared<OpenSession>(session_id, folders.path() / session_id, world.rt, world.sink,
                                                     meta, info, std::vector<std::string>{},
                                                     std::map<std::string, int>{});
        world.rt->open_sessions[session_id] = session;
        return session;
    };
    // Only this session has both the project and a view; the second lacks the view and the third
    // belongs to another project.
    auto with_view = open("s000000000001", "p1", true);
    open("s000000000002", "p1", false);
    open("s000000000003", "p2", true);

    notify_visibility_changed(*world.rt, "p1");
    EXPECT_EQ(world.count("session://panel"), 1u);
    EXPECT_EQ(world.count("visibility://changed"), 1u);
    // Taking the front event also fixes the order: the session's panel is told before the page.
    auto panel = world.sink->events().front();
    EXPECT_EQ(panel.second["sessionId"], "s000000000001");
    EXPECT_EQ(panel.second["reason"], "updated");
    EXPECT_EQ(panel.second["view"]["visibility"]["state"], "pending");
    EXPECT_EQ(panel.second["view"]["visibility"]["points"], 3);
    EXPECT_TRUE(fs::exists(session_json_path(with_view->folder)));

    ASSERT_TRUE(visibility::save_stored_proposal(world.data.path(), "p1", stored("accepted")));
    std::uint64_t before = with_view->meta.views[0].updated_at;
    notify_visibility_changed(*world.rt, "p1");
    EXPECT_EQ(world.count("session://panel"), 2u);
    const json& now = *with_view->meta.views[0].visibility;
    EXPECT_EQ(now["state"], "decided");
    EXPECT_EQ(now["pending"], 0);
    EXPECT_EQ(now["points"], 0);
    // Not strictly greater, because both notices can fall within the same clock tick.
    EXPECT_GE(with_view->meta.views[0].updated_at, before);
    // Read back from disk, to show that the refreshed view was saved and not only changed in
    // memory.
    EXPECT_EQ((*read_session_meta(with_view->folder)).views[0].visibility, now);

    // Nothing changed since: the next notice reaches only the page.
    notify_visibility_changed(*world.rt, "p1");
    EXPECT_EQ(world.count("session://panel"), 2u);
    EXPECT_EQ(world.count("visibility://changed"), 3u);
    // A project with no open session and no proposal still gets its page notice.
    notify_visibility_changed(*world.rt, "p9");
    EXPECT_EQ(world.sink->events().back().second, (json{{"projectId", "p9"}}));
}
