/*
 * Stored proposals, the fit of a stored change to its site, and the list of declined items are
 * tested through the files they leave on disk. The store tests build small records by hand, store
 * them under a project's visibility folder and read them back through the listing functions or
 * straight from disk. The order of steps matters in them: a later store, prune or commit is judged
 * by what it did to the state left by the earlier one. Times and ids are fixed numbers, so limits
 * can be tested to the millisecond.
 */
#include <gtest/gtest.h>

#include "sessions/runtime/stored_proposals.hpp"
#include "visibility/change_fit.hpp"
#include "visibility/declined.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility/proposal_store.hpp"
#include "visibility_fixture.hpp"

using namespace pellora;
using namespace pellora::visibility;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Record and contents come from separate helpers, so a test must pass the same ids to both. The
// records hold just the fields these tests need and haven't been through the proposal check.
struct StoreTest : ::testing::Test {
    pt::RuntimeFixture world;
    // Built from world's data folder, so it must stay declared after world.
    fs::path proposals = world.data.path() / "projects" / "p1" / "visibility" / "proposals";

    nlohmann::ordered_json proposal(const std::string& snapshot, std::uint64_t at, std::vector<std::string> ids) {
        nlohmann::ordered_json record = {{"v", 1}, {"projectId", "p1"}, {"snapshotId", snapshot}, {"proposedAt", at}};
        record["changes"] = nlohmann::ordered_json::array();
        for (const auto& id : ids) record["changes"].push_back({{"id", id}, {"state", "pending"}});
        return record;
    }
    std::vector<NormalizedChange> contents(std::vector<std::string> ids) {
        std::vector<NormalizedChange> out;
        for (const auto& id : ids) out.push_back({{{"id", id}}, "content of " + id});
        return out;
    }
    // Sorted because a directory listing has no fixed order. It takes in whatever lies in the
    // folder, so a leftover from an unfinished store would show up in the comparison.
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(proposals)) names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
};

}  // namespace

TEST_F(StoreTest, StoringAgainReplacesTheFolderWholeAndAFailedStoreLeavesTheOldOne) {
    std::string id = pt::v7_id(1'750'000'000'000);
    ASSERT_TRUE(store_proposal(world.data.path(), "p1", proposal(id, 1, {"a", "b"}), contents({"a", "b"})));
    EXPECT_EQ(pt::read_file(proposals / id / "files" / "b"), "content of b");
    // The first twelve characters pin the two-space indent and that v comes first, which depends
    // on the record keeping its keys in insertion order.
    EXPECT_EQ(pt::read_file(proposals / id / "proposal.json").substr(0, 12), "{\n  \"v\": 1,\n");

    // The same id with one change fewer: if the new files were merged into the old folder, files/b
    // would survive.
    ASSERT_TRUE(store_proposal(world.data.path(), "p1", proposal(id, 2, {"a"}), contents({"a"})));
    EXPECT_FALSE(fs::exists(proposals / id / "files" / "b"));
    EXPECT_EQ(entries(), std::vector<std::string>{id});

    // A change id that can't be a file name fails the write part-way.
    auto failed = store_proposal(world.data.path(), "p1", proposal(id, 3, {"x", "no/such"}), contents({"x", "no/such"}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(entries(), std::vector<std::string>{id});
    // The failed store carried 3. Reading 2 shows that the second version is still in place, not
    // half replaced.
    EXPECT_EQ((*sessions::load_stored_proposal(world.data.path(), "p1", id))["proposedAt"], 2);
}

TEST_F(StoreTest, TheTwentySeventhProposalPrunesTheOldestAndListingsSkipTheRest) {
    // The name isn't a snapshot id, so pruning neither counts nor removes this folder.
    fs::create_directories(proposals / "not-a-proposal");
    std::vector<std::string> ids;
    // One millisecond apart, so the ids sort in the order they were made.
    for (std::uint64_t i = 0; i < 27; ++i) {
        ids.push_back(pt::v7_id(1'750'000'000'000 + i));
        ASSERT_TRUE(store_proposal(world.data.path(), "p1", proposal(ids.back(), 100 + i, {"a"}), contents({"a"})));
        // Called after each store. The first 26 proposals stay, and the 27th pushes out ids[0],
        // the oldest.
        prune_stored_proposals(proposals);
    }
    EXPECT_FALSE(fs::exists(proposals / ids[0]));
    EXPECT_TRUE(fs::exists(proposals / ids[1]));
    EXPECT_TRUE(fs::exists(proposals / "not-a-proposal"));

    pt::write_file(proposals / ids[1] / "proposal.json", "{damaged");
    auto listed = load_stored_proposals(world.data.path(), "p1");
    // Of the 26 left, the damaged ids[1] is skipped, which gives 25. They are listed newest first,
    // from ids[26] down to ids[2].
    ASSERT_EQ(listed.size(), 25u);
    EXPECT_EQ(listed.front()["snapshotId"], ids[26]);
    EXPECT_EQ(listed.back()["snapshotId"], ids[2]);
}

TEST_F(StoreTest, DecidedChangesReachBackTwentyEightDaysToTheMillisecond) {
    // 28 days of 86,400,000 ms make 2,419,200,000.
    std::uint64_t now = 1'760'000'000'000, window = 2'419'200'000;
    auto record = proposal(pt::v7_id(1'750'000'000'000), 5, {});
    // The first change was decided exactly 28 days ago and still counts, and the second is one
    // millisecond too old. The third is recent but declined, and only accepted changes are
    // returned.
    record["changes"] = {
        {{"state", "accepted"}, {"decidedAt", now - window}, {"checkIds", {"seo.a", "seo.b"}}, {"file", "a.html"},
         {"applied", {{"kind", "branch"}, {"branch", "pellora/x"}}}},
        {{"state", "accepted"}, {"decidedAt", now - window - 1}, {"checkId", "seo.c"}},
        {{"state", "declined"}, {"decidedAt", now}, {"checkId", "seo.d"}},
    };
    ASSERT_TRUE(store_proposal(world.data.path(), "p1", record, {}));
    auto decided = decided_changes(world.data.path(), "p1", now);
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0].check_ids, (std::vector<std::string>{"seo.a", "seo.b"}));
    EXPECT_EQ(decided[0].file, "a.html");
    EXPECT_EQ(decided[0].applied_kind, "branch");
    EXPECT_EQ(decided[0].branch, "pellora/x");
}

TEST(ChangeFit, AStoredChangeFitsOnlyWhileItsBaseHolds) {
    pt::TempDir plain, repo;
    pt::write_file(plain.path() / "a.html", "base");
    pt::write_file(plain.path() / "real" / "b.html", "b");
    fs::create_directory_symlink(plain.path() / "real", plain.path() / "linked");
    pt::make_repo(repo.path());
    pt::write_file(repo.path() / "a.html", "base");
    pt::write_file(repo.path() / "parent", "a file");
    pt::commit_all(repo.path());
    // After this second commit HEAD holds the edited text, and the working file is then put back
    // to the base. A check that read the folder would wrongly find the first change fitting.
    pt::write_file(repo.path() / "a.html", "edited by hand");
    pt::write_file(repo.path() / "later.html", "committed after the audit");
    pt::commit_all(repo.path());
    pt::write_file(repo.path() / "a.html", "base");

    json modify = {{"file", "a.html"}, {"op", "modify"}, {"baseSha256", sha256_hex("base")}};
    // Joins the reason code and the message, so that one comparison pins both.
    auto fit = [](const fs::path& site, SiteKind kind, json change) {
        auto misfit = check_change_fit(site, kind, "HEAD", change);
        return misfit ? misfit->reason + ": " + misfit->message : std::string("fits");
    };
    EXPECT_EQ(fit(plain.path(), SiteKind::Plain, modify), "fits");
    pt::write_file(plain.path() / "a.html", "edited by hand");
    EXPECT_EQ(fit(plain.path(), SiteKind::Plain, modify), "changed: a.html changed since the audit.");
    EXPECT_EQ(fit(repo.path(), SiteKind::Git, modify), "changed: a.html changed in the latest commit since the audit.");
    // The working folder of a repository doesn't count: its latest commit does.
    json committed = {{"file", "a.html"}, {"op", "modify"}, {"baseSha256", sha256_hex("edited by hand")}};
    EXPECT_EQ(fit(repo.path(), SiteKind::Git, committed), "fits");
    // Without a recorded hash there is nothing to prove the base unchanged, so the change is
    // treated as not fitting.
    json unhashed = {{"file", "a.html"}, {"op", "modify"}};
    EXPECT_EQ(fit(plain.path(), SiteKind::Plain, unhashed), "changed: a.html changed since the audit.");
    // A create fits only while its path is free, and this file was added by the second commit.
    EXPECT_EQ(fit(repo.path(), SiteKind::Git, {{"file", "later.html"}, {"op", "create"}}),
              "exists: later.html exists now in the latest commit.");
    EXPECT_EQ(fit(repo.path(), SiteKind::Git, {{"file", "gone.html"}, {"op", "modify"}}),
              "gone: gone.html isn’t there any more in the latest commit.");
    // The folder that x.html would go into is a file in the commit, so the path can't be made.
    EXPECT_EQ(fit(repo.path(), SiteKind::Git, {{"file", "parent/x.html"}, {"op", "create"}}),
              "path: parent is a file in the latest commit, not a folder.");
    EXPECT_EQ(fit(plain.path(), SiteKind::Plain, {{"file", "linked/b.html"}, {"op", "create"}}),
              "path: linked is a symbolic link.");
    // The protected-path rule is applied again to the stored change, so a record on disk can't get
    // round it.
    EXPECT_EQ(fit(plain.path(), SiteKind::Plain, {{"file", ".env"}, {"op", "create"}}),
              "path: The path is an environment file that can hold secrets; site audit changes don’t touch it.");
    EXPECT_EQ(fit(plain.path(), SiteKind::Plain, {{"file", "new.html"}, {"op", "rename"}}),
              "path: The change has no op.");
}

TEST(Declined, ItemsAreKeptPerCheckAndFileAndPrunedWhenTheirCheckPasses) {
    pt::RuntimeFixture world;
    fs::path file = world.data.path() / "projects" / "p1" / "visibility" / "declined.json";
    ASSERT_TRUE(append_declined(world.data.path(), "p1",
                                {{"seo.a", "a.html", 1, "s1", "c1"}, {"seo.b", "a.html", 1, "s1", "c1"},
                                 {"seo.a", "b.html", 2, "s1", "c2"}}));
    // The same check and file again: the old item is replaced rather than doubled, and the new one
    // goes to the end of the list.
    ASSERT_TRUE(append_declined(world.data.path(), "p1", {{"seo.a", "a.html", 9, "s2", "c9"}}));
    EXPECT_EQ(load_declined(world.data.path(), "p1"),
              (std::vector<DeclinedItem>{{"seo.b", "a.html", 1, "s1", "c1"},
                                         {"seo.a", "b.html", 2, "s1", "c2"},
                                         {"seo.a", "a.html", 9, "s2", "c9"}}));
    EXPECT_TRUE(pt::read_file(file).starts_with(
        "{\n  \"v\": 1,\n  \"items\": [\n    {\n      \"checkId\": \"seo.b\",\n      \"file\": \"a.html\",\n"
        "      \"at\": 1,\n      \"snapshotId\": \"s1\",\n      \"changeId\": \"c1\"\n    },"));

    std::string before = pt::read_file(file);
    // No item has this check, so the count is 0, the file stays as it was and no change event is
    // sent.
    EXPECT_EQ(*visibility_prune_declined(*world.rt, "p1", {"seo.z"}), 0u);
    EXPECT_EQ(pt::read_file(file), before);
    EXPECT_EQ(world.count("visibility://changed"), 0u);
    // Both seo.a items go, whatever their file, and one event covers the two. The seo.b item
    // stays.
    EXPECT_EQ(*visibility_prune_declined(*world.rt, "p1", {"seo.a"}), 2u);
    EXPECT_EQ(load_declined(world.data.path(), "p1").size(), 1u);
    EXPECT_EQ(world.count("visibility://changed"), 1u);
    EXPECT_EQ(visibility_prune_declined(*world.rt, "bad id", {}).error().message, "That isn’t a project id.");

    // Missing fields are filled with 0 or an empty string, so a sparse item is still kept.
    EXPECT_EQ(parse_declined_file(R"({"v":1,"items":[{"checkId":"c","file":""}]})"),
              (std::vector<DeclinedItem>{{"c", "", 0, "", ""}}));
    EXPECT_TRUE(parse_declined_file(R"({"v":1})")->empty());
    // A file without v isn't read as an empty list but counts as unreadable, and so does one that
    // names v twice. Missing items alone are fine.
    EXPECT_FALSE(parse_declined_file(R"({"items":[]})"));
    EXPECT_FALSE(parse_declined_file(R"({"v":1,"v":1,"items":[]})"));
}

TEST(Declined, ADamagedFileIsKeptAsideBeforeTheNextWrite) {
    pt::RuntimeFixture world;
    fs::path folder = world.data.path() / "projects" / "p1" / "visibility";
    // JSON cut off in the middle, as an interrupted write could leave it.
    pt::write_file(folder / "declined.json", "{\"v\":1,\"items\":[{\"checkId\":");
    ASSERT_TRUE(append_declined(world.data.path(), "p1", {{"seo.a", "a.html", 1, "", ""}}));
    // The name ends in a part that isn't fixed, so the copy is searched for by the start of its
    // name.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("declined.json.invalid-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    // The damaged bytes are kept unaltered, so what they held can still be looked at by hand.
    EXPECT_EQ(pt::read_file(kept[0]), "{\"v\":1,\"items\":[{\"checkId\":");
    // The new list starts afresh with the one appended item; nothing is salvaged from the damaged
    // file.
    EXPECT_EQ(load_declined(world.data.path(), "p1").size(), 1u);
}
