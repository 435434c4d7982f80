#include <gtest/gtest.h>

#include "apply_fixture.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/agent_panel.hpp"
#include "visibility/dismissed.hpp"

using namespace pellora;
using namespace pellora::visibility;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An open session of project p1 whose agent writes proposal folders.
struct PanelWorld : ::testing::Test {
    pt::ApplyWorld w;
    pt::TempDir folders;
    std::shared_ptr<sessions::OpenSession> session;

    void SetUp() override {
        pt::write_file(w.site / "index.html", "<title>old</title>");
        sessions::SessionMeta meta;
        meta.id = "s000000000001";
        meta.project_id = "p1";
        fs::path folder = fs::canonical(folders.path());
        fs::create_directories(folder / ".pellora");
        session = std::make_shared<sessions::OpenSession>(meta.id, folder, w.world.rt, w.world.sink, meta,
                                                          sessions::ProjectInfo{"p1", "n", "", "", "", " "},
                                                          std::vector<std::string>{}, std::map<std::string, int>{});
        w.world.rt->open_sessions[meta.id] = session;
    }

    // work/visibility/p with one change per (id, file) pair.
    void write_proposal(const std::string& snapshot, std::vector<std::pair<std::string, std::string>> changes) {
        fs::path dir = session->folder / "work/visibility/p";
        fs::remove_all(dir);
        json list = json::array();
        for (const auto& [id, file] : changes) {
            pt::write_file(dir / (id + ".html"), "<title>new " + id + "</title>");
            json change = {{"id", id},         {"checkId", "seo.title"}, {"title", "Better title"}, {"summary", "S"},
                           {"why", "Because"}, {"what", "This"},         {"impact", "high"},        {"points", 5},
                           {"file", file},     {"content", id + ".html"}};
            if (fs::exists(w.site / file)) {
                change["op"] = "modify";
                change["baseSha256"] = sha256_hex(pt::read_file(w.site / file));
            } else {
                change["op"] = "create";
            }
            list.push_back(change);
        }
        pt::write_file(dir / "proposal.json",
                       json{{"v", 1}, {"projectId", "p1"}, {"snapshotId", snapshot}, {"changes", list}}.dump());
    }

    json propose() {
        auto answer = visibility_propose(session, "a1", json{{"folder", "work/visibility/p"}});
        return answer.body;
    }
};

}  // namespace

TEST_F(PanelWorld, AProposalIsKeptShownAndRefusedOnceDecidedOrOutdated) {
    std::uint64_t now = core::now_millis();
    std::string older = pt::v7_id(now - 2000), newer = pt::v7_id(now - 1000);
    write_proposal(older, {{"c1", "index.html"}});
    json first = propose();
    ASSERT_TRUE(first["ok"]) << first.dump();
    EXPECT_EQ(first["data"]["message"],
              "Proposed 1 change in the pellora panel. The person reviews them in Visibility and accepts or declines "
              "each one; you can\u2019t apply them yourself, and nothing is written to the site folder until they "
              "accept.");
    EXPECT_EQ(first["data"]["view"]["name"], "visibility-" + older);

    json again = propose();  // the same snapshot: the view is refreshed, nothing superseded
    EXPECT_EQ(again["data"]["superseded"], json::array());
    EXPECT_EQ(again["data"]["view"]["id"], first["data"]["view"]["id"]);
    EXPECT_EQ(session->meta.views.size(), 1u);

    write_proposal(newer, {{"c1", "index.html"}, {"c2", "new.html"}});
    json second = propose();
    ASSERT_TRUE(second["ok"]) << second.dump();
    EXPECT_EQ(second["data"]["superseded"], json::array({older}));
    EXPECT_TRUE(second["data"]["message"].get<std::string>().ends_with(
        " This replaces the undecided changes of 1 earlier proposal."));
    EXPECT_EQ(w.stored(older)["changes"][0]["state"], "superseded");

    write_proposal(older, {{"c1", "index.html"}});
    json outdated = propose();
    EXPECT_EQ(outdated["error"]["code"], "proposal_refused");
    EXPECT_EQ(outdated["error"]["details"]["issues"][0],
              "a newer audit (snapshot " + newer + ") already proposed changes; propose only from the newest audit");

    ASSERT_TRUE(w.apply(newer, {pt::decline("c2")}));
    write_proposal(newer, {{"c1", "index.html"}, {"c2", "new.html"}});
    json decided = propose();
    EXPECT_EQ(decided["error"]["code"], "proposal_refused");  // c2 was declined for seo.title
    EXPECT_EQ(decided["error"]["details"]["issues"][0],
              "change c2: the person declined a change to new.html for seo.title; don\u2019t propose it again");
    write_proposal(newer, {{"c1", "index.html"}});
    EXPECT_EQ(propose()["error"]["code"], "proposal_decided");
    EXPECT_GE(w.world.count("session://panel"), 3u);
}

TEST_F(PanelWorld, TheContextTellsWhatTheAgentNeedsAndWhatThePersonDecided) {
    ASSERT_TRUE(visibility_dismiss(*w.world.rt, "p1", "gbp.claim"));
    json context = visibility_context(*session).body["data"];
    EXPECT_EQ(context["projectId"], "p1");
    EXPECT_EQ(context["website"], nullptr);
    EXPECT_EQ(context["setUp"], true);
    EXPECT_EQ(context["siteFolder"], w.site.string());
    EXPECT_EQ(context["folder"]["exists"], true);
    EXPECT_EQ(context["dismissed"], json::array({"gbp.claim"}));

    std::uint64_t day = 86'400'000, now = core::now_millis();
    for (auto [days, file] : {std::pair{27u, "a.html"}, std::pair{29u, "b.html"}}) {
        std::string id = w.propose({{"c1", file, "create", "x"}}, pt::v7_id(now - days * day), now - days * day);
        json stored = w.stored(id);
        stored["changes"][0]["state"] = "accepted";
        stored["changes"][0]["decidedAt"] = now - days * day;
        stored["changes"][0]["applied"] = {{"kind", "commit"}, {"branch", "pellora/x"}};
        ASSERT_TRUE(save_stored_proposal(w.world.data.path(), "p1", nlohmann::ordered_json(stored)));
    }
    context = visibility_context(*session).body["data"];
    ASSERT_EQ(context["accepted"].size(), 1u);
    EXPECT_EQ(context["accepted"][0]["file"], "a.html");
    EXPECT_EQ(context["accepted"][0]["branch"], "pellora/x");

    fs::remove(w.vis / "config.json");
    context = visibility_context(*session).body["data"];
    EXPECT_EQ(context["setUp"], false);
    EXPECT_EQ(context["folder"], nullptr);
    EXPECT_EQ(visibility_propose(session, "a1", json{{"folder", "work/visibility/p"}}).body["error"]["code"],
              "no_site_folder");
}

TEST(Dismissed, KeysFollowTheRuleAndTheFileIsRewrittenWhole) {
    pt::RuntimeFixture world;
    for (std::string bad : {std::string(121, 'a'), std::string(), std::string("Abc"), std::string("a b"),
                            std::string("a/b"), std::string("-a")})
        EXPECT_EQ(visibility_dismiss(*world.rt, "p1", bad).error().code, "invalid") << bad;
    EXPECT_TRUE(visibility_dismiss(*world.rt, "p1", std::string(120, 'a')));
    fs::path file = world.data.path() / "projects/p1/visibility/dismissed.json";
    pt::write_file(file, R"({"v": 1, "extra": true, "keys": ["x.y"]})");
    EXPECT_EQ(load_dismissed(world.data.path(), "p1"), std::vector<std::string>{"x.y"});
    pt::write_file(file, R"({"keys": ["x.y"]})");
    EXPECT_TRUE(load_dismissed(world.data.path(), "p1").empty());
    pt::write_file(file, R"({"v": 1, "keys": ["x.y"], "keys": []})");
    EXPECT_TRUE(load_dismissed(world.data.path(), "p1").empty());
    pt::write_file(file, R"({"v": 1})");
    EXPECT_TRUE(load_dismissed(world.data.path(), "p1").empty());
    auto first = visibility_dismiss(*world.rt, "p1", "gbp:claim_1");
    auto second = visibility_dismiss(*world.rt, "p1", "gbp:claim_1");
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(pt::read_file(file), "{\n  \"v\": 1,\n  \"keys\": [\n    \"gbp:claim_1\"\n  ]\n}");
    EXPECT_EQ(render_dismissed_file({}), "{\n  \"v\": 1,\n  \"keys\": []\n}");
    EXPECT_EQ(world.count("visibility://changed"), 3u);
}
