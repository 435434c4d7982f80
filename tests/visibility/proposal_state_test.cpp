// What the review reads of a project's proposals: a change's base text and
// where it came from, a damaged stored copy refused, and a site folder whose
// repository can't be used said before anything is decided.
#include <gtest/gtest.h>

#include <functional>

#include "apply_fixture.hpp"

using namespace pellora;
using namespace pellora::visibility;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json change_of(const pt::ApplyWorld& w, const std::string& snapshot, const std::string& change) {
    auto detail = visibility_change(w.world.data.path(), "p1", snapshot, change);
    EXPECT_TRUE(detail) << detail.error().message;
    return detail ? *detail : json();
}

}  // namespace

TEST(ProposalState, AChangesBaseComesFromTheKeptOriginalHeadOrTheFolder) {
    {
        pt::ApplyWorld w;
        pt::write_file(w.site / "a.html", "before");
        std::string id = w.propose({{"c1", "a.html", "modify", "after"}, {"c2", "new.html", "create", "new"}});
        json pending = change_of(w, id, "c1");
        EXPECT_EQ(pending["base"], "before");
        EXPECT_EQ(pending["baseSource"], "folder");
        EXPECT_EQ(pending["content"], "after");
        EXPECT_EQ(pending["digest"], w.state()["proposals"][0]["digest"]);
        EXPECT_EQ(change_of(w, id, "c2")["baseSource"], nullptr);

        // Written: the folder holds the new text, the base is the kept original.
        ASSERT_TRUE(w.apply(id, {pt::accept("c1")}));
        json written = change_of(w, id, "c1");
        EXPECT_EQ(written["base"], "before");
        EXPECT_EQ(written["baseSource"], "original");
        // Without the kept original nothing stands for the base any more.
        fs::remove(w.vis / "originals" / id / "c1");
        EXPECT_EQ(change_of(w, id, "c1")["base"], nullptr);
    }
    {
        pt::ApplyWorld w(true);
        pt::write_file(w.site / "a.html", "committed");
        pt::commit_all(w.site);
        std::string id = w.propose({{"c1", "a.html", "modify", "after"}});
        pt::write_file(w.site / "a.html", "edited, not committed");
        json detail = change_of(w, id, "c1");
        EXPECT_EQ(detail["base"], "committed");
        EXPECT_EQ(detail["baseSource"], "HEAD");
    }
    {
        pt::ApplyWorld w;
        pt::write_file(w.site / "a.html", "before");
        std::string id = w.propose({{"c1", "a.html", "modify", "after"}});
        pt::write_file(w.site / "a.html", "edited after the audit");
        EXPECT_EQ(change_of(w, id, "c1")["base"], nullptr);
        EXPECT_EQ(change_of(w, id, "c1")["baseSource"], nullptr);
    }
}

TEST(ProposalState, ADamagedStoredCopyIsRefused) {
    pt::ApplyWorld w;
    std::string id = w.propose({{"c1", "new.html", "create", "the proposed text"}});
    pt::write_file(w.vis / "proposals" / id / "files" / "c1", "the proposed text, altered");
    auto detail = visibility_change(w.world.data.path(), "p1", id, "c1");
    ASSERT_FALSE(detail);
    EXPECT_EQ(detail.error().code, "refused");
    EXPECT_EQ(detail.error().message, "pellora\u2019s stored copy of this change is damaged; the next audit proposes it again.");
    EXPECT_EQ(w.state()["proposals"][0]["changes"][0]["misfit"]["reason"], "copy");
}

// A site folder below a repository's top, or with a .git git can't read:
// the state says so with the inspection's error, and no proposal counts as
// made for the folder.
TEST(ProposalState, AFolderGitCantUseIsReportedWithTheState) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // the site folder, made inside `outer`
        std::string code;
    };
    const Case cases[] = {
        {"inside a larger repository",
         [](const fs::path& outer) {
             pt::make_repo(outer);
             fs::create_directories(outer / "site");
             return outer / "site";
         },
         "git_not_top"},
        {"a .git git can't read",
         [](const fs::path& outer) {
             pt::write_file(outer / ".git", "gitdir: /nonexistent/pellora-test\n");
             return outer;
         },
         "git_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pt::ApplyWorld w;
        std::string id = w.propose({{"c1", "new.html", "create", "x"}});
        pt::TempDir outer;
        fs::path site = fs::canonical(c.make(outer.path()));
        Config config;
        config.project_id = "p1";
        config.site_folder = site.string();
        ASSERT_TRUE(save_visibility_config(w.world.data.path(), "p1", config));
        json stored = w.stored(id);
        stored["siteFolder"] = site.string();
        ASSERT_TRUE(save_stored_proposal(w.world.data.path(), "p1", nlohmann::ordered_json(stored)));

        json state = w.state();
        EXPECT_EQ(state["folderError"]["code"], c.code);
        EXPECT_EQ(state["folderError"]["message"], inspect_site_folder(site.string()).error().message);
        EXPECT_EQ(state["folder"], (json{{"exists", true}, {"git", false}, {"branch", nullptr}, {"head", nullptr}}));
        EXPECT_EQ(state["proposals"][0]["sameFolder"], false);
        EXPECT_EQ(state["proposals"][0]["changes"][0]["misfit"]["reason"], "folder");
    }
    pt::ApplyWorld fine;
    EXPECT_EQ(fine.state()["folderError"], nullptr);
}
