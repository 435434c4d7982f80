/*
 * Checks what an agent gets from proposing changes and reading its context, and what the person's
 * decisions and dismissals do to later answers. A test writes a proposal into the session's
 * folder, passes it to visibility_propose, and compares the answer with the stored record and the
 * state read back. Where a situation can't be reached that way, proposals go straight into the
 * store through ApplyWorld, which leaves earlier ones unmarked. Snapshot ids are built from
 * explicit times, because the order of the snapshots decides which proposal replaces which.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "../sessions/scripted_server.hpp"
#include "apply_fixture.hpp"
#include "sessions/panel/session_cli.hpp"
#include "visibility/folder_inspection.hpp"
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
    // Holds project p1, its site folder, the runtime and the event sink. The session built in
    // SetUp borrows from it, so it is declared first and destroyed last.
    pt::ApplyWorld w;
    // The session's own folder, apart from the site folder, so a proposal's files are never
    // mistaken for site files.
    pt::TempDir folders;
    std::shared_ptr<sessions::OpenSession> session;

    // Gives the site one existing file, so that changes to index.html are modifications and
    // changes to other names are creations, then opens a session for p1 by hand.
    void SetUp() override {
        pt::write_file(w.site / "index.html", "<title>old</title>");
        sessions::SessionMeta meta;
        meta.id = "s000000000001";
        meta.project_id = "p1";
        // Resolves links in the temporary path, so that paths derived from the session folder
        // match their resolved form.
        fs::path folder = fs::canonical(folders.path());
        fs::create_directories(folder / ".pellora");
        session = std::make_shared<sessions::OpenSession>(meta.id, folder, w.world.rt, w.world.sink, meta,
                                                          sessions::ProjectInfo{"p1", "n", "", "", "", " "},
                                                          std::vector<std::string>{}, std::map<std::string, int>{});
        // Registers the session under its id, which is how the runtime keeps its open sessions.
        w.world.rt->open_sessions[meta.id] = session;
    }

    // work/visibility/p with one change per (id, file) pair.
    void write_proposal(const std::string& snapshot, std::vector<std::pair<std::string, std::string>> changes) {
        fs::path dir = session->folder / "work/visibility/p";
        // Clears the previous proposal first; otherwise content files of dropped changes would
        // stay beside the new proposal.json.
        fs::remove_all(dir);
        json list = json::array();
        for (const auto& [id, file] : changes) {
            // The content file is named after the change's id, not after its target: c1 for
            // index.html is stored as c1.html and refers to it through `content`.
            pt::write_file(dir / (id + ".html"), "<title>new " + id + "</title>");
            json change = {{"id", id},         {"checkId", "seo.title"}, {"title", "Better title"}, {"summary", "S"},
                           {"why", "Because"}, {"what", "This"},         {"impact", "high"},        {"points", 5},
                           {"file", file},     {"content", id + ".html"}};
            // The operation follows from the site as it is now. A modification also carries the
            // hash of the current bytes, which ties it to the version it was made from.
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

    // Returns the body of a success and of a refusal alike, so callers look at `ok` or at `error`
    // themselves.
    json propose() {
        auto answer = visibility_propose(session, "a1", json{{"folder", "work/visibility/p"}});
        return answer.body;
    }
};

}  // namespace

TEST_F(PanelWorld, AProposalIsKeptShownAndRefusedOnceDecidedOrOutdated) {
    // The time is read once and both ids are set in the past, a second apart, so their order
    // doesn't depend on how fast the test runs.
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
    // Repeating a snapshot reuses its view instead of adding another one to the session.
    EXPECT_EQ(session->meta.views.size(), 1u);

    // index.html exists and new.html doesn't, so this proposal holds one modification and one
    // creation. Its later snapshot is what replaces the earlier proposal.
    write_proposal(newer, {{"c1", "index.html"}, {"c2", "new.html"}});
    json second = propose();
    ASSERT_TRUE(second["ok"]) << second.dump();
    EXPECT_EQ(second["data"]["superseded"], json::array({older}));
    EXPECT_TRUE(second["data"]["message"].get<std::string>().ends_with(
        " This replaces the undecided changes of 1 earlier proposal."));
    EXPECT_EQ(w.stored(older)["changes"][0]["state"], "superseded");

    // Going back to the earlier snapshot must fail even though it was accepted before: a newer one
    // is now in the store.
    write_proposal(older, {{"c1", "index.html"}});
    json outdated = propose();
    EXPECT_EQ(outdated["error"]["code"], "proposal_refused");
    EXPECT_EQ(outdated["error"]["details"]["issues"][0],
              "a newer audit (snapshot " + newer + ") already proposed changes; propose only from the newest audit");

    // Only c2 is decided, so c1 stays pending and the two refusals that follow have different
    // causes.
    ASSERT_TRUE(w.apply(newer, {pt::decline("c2")}));
    write_proposal(newer, {{"c1", "index.html"}, {"c2", "new.html"}});
    json decided = propose();
    EXPECT_EQ(decided["error"]["code"], "proposal_refused");  // c2 was declined for seo.title
    EXPECT_EQ(decided["error"]["details"]["issues"][0],
              "change c2: the person declined a change to new.html for seo.title; don\u2019t propose it again");
    write_proposal(newer, {{"c1", "index.html"}});
    // Without c2 the declined change is no longer in the way, but this snapshot already holds a
    // decision and can't be proposed over, so the code differs.
    EXPECT_EQ(propose()["error"]["code"], "proposal_decided");
    // The three accepted calls, `first`, `again` and `second`, account for at least three panel
    // events; the refresh counts too.
    EXPECT_GE(w.world.count("session://panel"), 3u);
}

TEST_F(PanelWorld, TheContextTellsWhatTheAgentNeedsAndWhatThePersonDecided) {
    ASSERT_TRUE(visibility_dismiss(*w.world.rt, "p1", "gbp.claim"));
    json context = visibility_context(*session).body["data"];
    EXPECT_EQ(context["projectId"], "p1");
    // The fixture's config names no website, and the context shows that as null.
    EXPECT_EQ(context["website"], nullptr);
    EXPECT_EQ(context["setUp"], true);
    EXPECT_EQ(context["siteFolder"], w.site.string());
    EXPECT_EQ(context["folder"]["exists"], true);
    EXPECT_EQ(context["dismissed"], json::array({"gbp.claim"}));

    // A day in milliseconds, 24 × 60 × 60 × 1000. Being 64 bits wide, it also keeps 29 ×
    // 86,400,000 = 2,505,600,000 from being computed in a narrower type.
    std::uint64_t day = 86'400'000, now = core::now_millis();
    // Two accepted changes on either side of the age limit: the one from 27 days ago is still
    // listed, the one from 29 days ago isn't.
    for (auto [days, file] : {std::pair{27u, "a.html"}, std::pair{29u, "b.html"}}) {
        std::string id = w.propose({{"c1", file, "create", "x"}}, pt::v7_id(now - days * day), now - days * day);
        json stored = w.stored(id);
        // The stored record is edited directly, which allows a decision time in the past that a
        // decision made now couldn't have.
        stored["changes"][0]["state"] = "accepted";
        stored["changes"][0]["decidedAt"] = now - days * day;
        stored["changes"][0]["applied"] = {{"kind", "commit"}, {"branch", "pellora/x"}};
        ASSERT_TRUE(save_stored_proposal(w.world.data.path(), "p1", nlohmann::ordered_json(stored)));
    }
    context = visibility_context(*session).body["data"];
    ASSERT_EQ(context["accepted"].size(), 1u);
    EXPECT_EQ(context["accepted"][0]["file"], "a.html");
    EXPECT_EQ(context["accepted"][0]["branch"], "pellora/x");

    // Without its config the project counts as not set up. The proposal folder named below was
    // never written in this test, so the answer also shows that the missing site folder is
    // reported before the missing proposal.
    fs::remove(w.vis / "config.json");
    context = visibility_context(*session).body["data"];
    EXPECT_EQ(context["setUp"], false);
    EXPECT_EQ(context["folder"], nullptr);
    EXPECT_EQ(visibility_propose(session, "a1", json{{"folder", "work/visibility/p"}}).body["error"]["code"],
              "no_site_folder");
}

TEST(Dismissed, KeysFollowTheRuleAndTheFileIsRewrittenWhole) {
    pt::RuntimeFixture world;
    // One key for each way to break the rule: a character too many, empty, a capital, a space, a
    // slash, and a leading dash.
    for (std::string bad : {std::string(121, 'a'), std::string(), std::string("Abc"), std::string("a b"),
                            std::string("a/b"), std::string("-a")})
        EXPECT_EQ(visibility_dismiss(*world.rt, "p1", bad).error().code, "invalid") << bad;
    // The longest key allowed, one character shorter than the first refused one.
    EXPECT_TRUE(visibility_dismiss(*world.rt, "p1", std::string(120, 'a')));
    fs::path file = world.data.path() / "projects/p1/visibility/dismissed.json";
    // An unknown field doesn't spoil the file when it is read.
    pt::write_file(file, R"({"v": 1, "extra": true, "keys": ["x.y"]})");
    EXPECT_EQ(load_dismissed(world.data.path(), "p1"), std::vector<std::string>{"x.y"});
    // Without its version the file counts as holding no keys, although the list itself is well
    // formed.
    pt::write_file(file, R"({"keys": ["x.y"]})");
    EXPECT_TRUE(load_dismissed(world.data.path(), "p1").empty());
    pt::write_file(file, R"({"v": 1, "keys": ["x.y"], "keys": []})");
    EXPECT_TRUE(load_dismissed(world.data.path(), "p1").empty());
    pt::write_file(file, R"({"v": 1})");
    EXPECT_TRUE(load_dismissed(world.data.path(), "p1").empty());
    // The file on disk has no key list at this point, so the first dismissal starts from an empty
    // one. The second repeats the key and must not add it twice.
    auto first = visibility_dismiss(*world.rt, "p1", "gbp:claim_1");
    auto second = visibility_dismiss(*world.rt, "p1", "gbp:claim_1");
    EXPECT_EQ(*first, *second);
    // The exact bytes: `v` first, two spaces of indent, no newline at the end, and nothing left of
    // the earlier contents.
    EXPECT_EQ(pt::read_file(file), "{\n  \"v\": 1,\n  \"keys\": [\n    \"gbp:claim_1\"\n  ]\n}");
    EXPECT_EQ(render_dismissed_file({}), "{\n  \"v\": 1,\n  \"keys\": []\n}");
    // One event for each accepted dismissal: the 120-character key and the two equal ones. The
    // repeated key still sends one, the refused keys none.
    EXPECT_EQ(world.count("visibility://changed"), 3u);
}

// A store cut short before the older proposals were superseded leaves two
// proposals pending: the newest keeps its changes, the older ones read as
// superseded by it wherever proposals are read, and the next proposal
// writes the marks.
TEST_F(PanelWorld, OnlyTheNewestProposalHoldsPendingChangesAfterACutShortStore) {
    // Ids 20 ms and 10 ms in the past leave `now` free for the third proposal, which has to be the
    // newest.
    std::uint64_t now = core::now_millis();
    std::string older = w.propose({{"c1", "index.html", "modify", "<title>a</title>"}}, pt::v7_id(now - 20), now - 20);
    std::string newer = w.propose({{"c1", "index.html", "modify", "<title>b</title>"}, {"c2", "b.html", "create", "b"}},
                                  pt::v7_id(now - 10), now - 10);
    ASSERT_EQ(w.stored(older)["changes"][0]["state"], "pending");  // as the cut-short store left it

    // Proposals are listed newest first, so index 0 is `newer`. The 2 pending changes are both its
    // own; the older proposal's change isn't counted, although its file still says pending.
    json state = w.state();
    EXPECT_EQ(state["pending"], 2);
    EXPECT_EQ(state["proposals"][0]["state"], "pending");
    EXPECT_EQ(state["proposals"][1]["state"], "superseded");
    const json& replaced = state["proposals"][1]["changes"][0];
    EXPECT_EQ(replaced["state"], "superseded");
    EXPECT_EQ(replaced["supersededBy"], newer);
    // The time is taken from when the newer proposal was made, since no supersede time was ever
    // stored.
    EXPECT_EQ(replaced["supersededAt"], now - 10);
    // The view of a single change and the whole state have to derive the same superseded marks, or
    // a digest taken from one would be refused after reading the other.
    EXPECT_EQ((*visibility_change(w.world.data.path(), "p1", older, "c1"))["digest"], state["proposals"][1]["digest"]);
    std::string digest = state["proposals"][1]["digest"];
    // Sends the digest that the state just showed, so the refusal comes from the change having
    // been replaced and not from an outdated view.
    auto decided = visibility_apply(*w.world.rt, "p1", older, {pt::accept("c1")}, digest);
    ASSERT_FALSE(decided);
    EXPECT_EQ(decided.error().message, "A change was already decided or replaced. Nothing was written; review them again.");
    EXPECT_EQ(pt::read_file(w.site / "index.html"), "<title>old</title>");

    write_proposal(pt::v7_id(now), {{"c1", "index.html"}});
    json third = propose();
    ASSERT_TRUE(third["ok"]) << third.dump();
    // The order of the replaced ids isn't part of the contract, so they are sorted before
    // comparing.
    auto superseded = third["data"]["superseded"].get<std::vector<std::string>>();
    std::ranges::sort(superseded);
    EXPECT_EQ(superseded, (std::vector<std::string>{older, newer}));
    // Equal times give equal ids, so the third snapshot's id can be rebuilt here. The written mark
    // names that proposal, not `newer`, which only the derived view named.
    EXPECT_EQ(w.stored(older)["changes"][0]["supersededBy"], pt::v7_id(now));
    EXPECT_EQ(w.state()["pending"], 1);
}

// What an agent reads from `pellora visibility context --json`: the
// context's keys in byte order, the folder's inspection in its own order.
TEST_F(PanelWorld, TheContextCommandPrintsTheFolderInspectionInItsOrder) {
    // The site folder lies below the top of a repository, so the inspection has a repository to
    // report from a subfolder.
    pt::TempDir outer;
    pt::make_repo(outer.path());
    fs::path below = outer.path() / "site";
    fs::create_directories(below);
    Config config;
    config.project_id = "p1";
    config.site_folder = fs::canonical(below).string();
    // Replaces the config saved by the fixture, pointing p1 at the nested folder.
    ASSERT_TRUE(save_visibility_config(w.world.data.path(), "p1", config));
    sessions::ToolResult context = visibility_context(*session);
    // Plays the real context answer back over HTTP, so the test covers the command's request and
    // printing as well as the answer itself.
    pt::ScriptedServer panel({{context.status, context.body}});
    sessions::CliContext cli;
    cli.cwd = session->folder;
    cli.env = {{"PELLORA_PANEL_URL", panel.url()}, {"PELLORA_AGENT_TOKEN", "t"}};
    auto outcome = sessions::session_cli_main({"visibility", "context", "--json"}, cli);
    ASSERT_TRUE(std::holds_alternative<sessions::CliOutput>(outcome));
    // Parsed as ordered_json, which keeps the keys as printed; plain json would sort them and hide
    // a wrong order.
    auto printed = nlohmann::ordered_json::parse(std::get<sessions::CliOutput>(outcome).out);
    std::vector<std::string> folder_keys, keys;
    for (const auto& [key, value] : printed["data"]["folder"].items()) folder_keys.push_back(key);
    for (const auto& [key, value] : printed["data"].items()) keys.push_back(key);
    EXPECT_EQ(folder_keys, (std::vector<std::string>{"exists", "git", "branch", "head", "gitError", "gitTop"}));
    std::vector<std::string> written;
    // Compared with a direct inspection too, so the literal list above and the function's own
    // order can't drift apart unnoticed.
    nlohmann::ordered_json inspection = folder_inspection_json(inspect_git_folder(below));
    for (const auto& [key, value] : inspection.items()) written.push_back(key);
    EXPECT_EQ(folder_keys, written);
    EXPECT_TRUE(std::ranges::is_sorted(keys)) << printed.dump();
}
