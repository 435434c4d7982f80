/*
 * Checks that accepted site changes become one git commit on a new branch, that refused applies
 * leave nothing behind, and that an apply killed midway can be settled and repeated. GitWorld sets
 * up a real repository whose configuration would make an ordinary commit fail. The tests propose
 * changes, apply decisions by the proposal's id, and then compare git's own output with the answer
 * and the stored proposal. They need git and a POSIX system, as they use popen and fork.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "apply_fixture.hpp"
#include <sys/wait.h>
#include <unistd.h>

#include "visibility/apply_journal.hpp"
#include "visibility/branch_commit.hpp"

using namespace pellora;
using namespace pellora::visibility;
namespace fs = std::filesystem;
using nlohmann::json;
using pt::accept;

namespace {

std::string git_out(const fs::path& repo, const std::string& args) {
    std::string command = "git -C '" + repo.string() + "' " + args + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A repository with one commit, a hook that would fail every commit and a
// signing demand without a key; git's global configuration is an empty home.
struct GitWorld : ::testing::Test {
    pt::TempDir home;
    // Read while the fixture is constructed, before SetUp changes HOME. The check is needed
    // because a std::string can't be made from a null pointer.
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::unique_ptr<pt::ApplyWorld> w;

    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // Created only after HOME points to the empty folder, so that git commands run from here
        // on don't pick up the person's own configuration.
        w = std::make_unique<pt::ApplyWorld>(true);
        pt::write_file(w->site / "index.html", "<title>old</title>");
        // Gives the refusal test an ignored path to propose.
        pt::write_file(w->site / ".gitignore", "build/\n");
        w->git_cmd("add -A");
        w->git_cmd("commit -q -m first");
        // The hook and the signing demand come after the first commit, which they would otherwise
        // stop. The marker file shows later whether the hook ran at all.
        pt::write_file(w->site / ".git/hooks/pre-commit", "#!/bin/sh\ntouch \"$(git rev-parse --git-dir)/hook-ran\"\nexit 1\n");
        // Git passes over a hook that isn't executable, so without this the test would prove
        // nothing.
        fs::permissions(w->site / ".git/hooks/pre-commit", fs::perms::owner_all);
        w->git_cmd("config commit.gpgsign true");
        w->git_cmd("config user.signingkey NOSUCHKEY");
    }
    void TearDown() override { ::setenv("HOME", saved_home.c_str(), 1); }
};

}  // namespace

TEST_F(GitWorld, AcceptedChangesBecomeOneCommitOnANewBranchAndTheCheckoutStaysAsItWas) {
    // A staged file of the person's own: it must neither end up in the commit nor leave the index.
    pt::write_file(w->site / "wip.txt", "person's own work");
    w->git_cmd("add wip.txt");
    // HEAD and status are taken before the apply, to be compared once it is through.
    std::string head = git_out(w->site, "rev-parse HEAD");
    std::string status = git_out(w->site, "status --porcelain");
    fs::create_directories(w->vis / "worktrees" / "abcdefabcdef");  // an earlier run's leftover

    std::string snapshot = pt::v7_id(1'750'000'000'000);  // 2025-06-15
    std::string id = w->propose({{"c1", "index.html", "modify", "<title>new</title>"},
                                 {"c2", "blog/post.html", "create", "post"}},
                                snapshot);
    auto applied = w->apply(id, {accept("c1"), accept("c2")});
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ((*applied)["kind"], "commit");
    EXPECT_EQ((*applied)["branch"], "pellora/visibility-2025-06-15");
    std::string commit = (*applied)["commit"];
    EXPECT_EQ(git_out(w->site, "rev-parse pellora/visibility-2025-06-15"), commit + "\n");
    // The message itself ends in one newline and git log adds another, hence the two at the end.
    EXPECT_EQ(git_out(w->site, "log -1 --format=%B " + commit),
              "Visibility: 2 site audit changes\n\n- Fix c1 (index.html)\n- Fix c2 (blog/post.html)\n\nProposed by "
              "pellora's site audit (snapshot " + snapshot + ") and accepted in Visibility.\n\n");
    EXPECT_EQ(git_out(w->site, "show " + commit + ":blog/post.html"), "post");
    EXPECT_EQ(git_out(w->site, "rev-parse HEAD"), head);
    EXPECT_EQ(git_out(w->site, "status --porcelain"), status);
    EXPECT_EQ(pt::read_file(w->site / "index.html"), "<title>old</title>");
    // No marker means the commit was made without running the hook, which also explains why its
    // exit 1 didn't stop it.
    EXPECT_FALSE(fs::exists(w->site / ".git/hook-ran"));
    EXPECT_FALSE(fs::exists(w->vis / "worktrees" / "abcdefabcdef"));
    EXPECT_EQ(git_out(w->site, "worktree list --porcelain").find("worktrees/"), std::string::npos);
    EXPECT_EQ(w->state()["proposals"][0]["digest"], (*applied)["digest"]);
    // Changes applied as a commit aren't marked as undoable.
    EXPECT_FALSE(w->state()["proposals"][0]["changes"][0].contains("undoable"));

    // The same day again: the next free name.
    std::string second = w->propose({{"c3", "other.html", "create", "o"}}, pt::v7_id(1'750'000'000'100));
    auto next = w->apply(second, {accept("c3")});
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ((*next)["branch"], "pellora/visibility-2025-06-15-2");
}

TEST_F(GitWorld, RefusalsLeaveNoBranchAndNoWorktree) {
    // Accepts every change of a fresh proposal and reduces the answer to "ok" or its error code.
    auto code_of = [&](const std::vector<pt::ApplyWorld::Change>& changes) {
        std::string id = w->propose(changes);
        std::vector<Decision> all;
        for (const auto& c : changes) all.push_back(accept(c.id));
        auto answer = w->apply(id, all);
        return answer ? std::string("ok") : answer.error().code;
    };
    // The proposed text equals the committed one, so there would be nothing to commit.
    EXPECT_EQ(code_of({{"c1", "index.html", "modify", "<title>old</title>"}}), "noop");
    std::string ignored_id = w->propose({{"c2", "build/out.html", "create", "x"}});
    auto ignored = w->apply(ignored_id, {accept("c2")});
    ASSERT_FALSE(ignored);
    // The apply as a whole answers "stale"; why a particular change was refused stands in the
    // details.
    EXPECT_EQ(ignored.error().code, "stale");
    EXPECT_EQ((*ignored.error().details)["changes"][0]["reason"], "ignored");
    EXPECT_EQ((*ignored.error().details)["changes"][0]["message"],
              "build/out.html is ignored by the repository\u2019s .gitignore, so it can\u2019t be committed.");

    // Removes the address from the repository's configuration. With the empty home and system
    // configuration switched off, git has no other configured one to fall back on.
    w->git_cmd("config --unset user.email");
    std::string id = w->propose({{"c3", "x.html", "create", "x"}});
    auto missing = w->apply(id, {accept("c3")});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "git_identity_missing");
    EXPECT_NE(missing.error().message.find("In a terminal, run"), std::string::npos);
    EXPECT_NE(missing.error().message.find("\"you@example.com\""), std::string::npos);
    // Covers all three refusals above at once, since they share this repository.
    EXPECT_EQ(git_out(w->site, "branch --list 'pellora/*'"), "");
    EXPECT_EQ(git_out(w->site, "worktree list --porcelain").find("worktrees/"), std::string::npos);
    // A refused change stays pending, so it can be accepted again later.
    EXPECT_EQ(w->stored(id)["changes"][0]["state"], "pending");
}

TEST(BranchDate, AVersionSevenIdCarriesItsOwnDayAndAnyOtherIdToday) {
    EXPECT_EQ(civil_date(0), "1970-01-01");
    // Days count from 1970-01-01: 2026 begins at day 20454, and 65 days on is 7 March. Negative
    // counts reach back before 1970.
    EXPECT_EQ(civil_date(20519), "2026-03-07");
    EXPECT_EQ(civil_date(-1), "1969-12-31");
    std::uint64_t now = 1'780'000'000'000;  // 2026-05-28
    // 1,750,000,000,000 ms are 20254 whole days, which is 2025-06-15; the later `now` isn't used.
    EXPECT_EQ(branch_date(pt::v7_id(1'750'000'000'000), now), "2025-06-15");
    // The third group starts with 4, not 7, so the leading digits aren't read as a time.
    EXPECT_EQ(branch_date("0197721c-9f00-4abc-8def-000000000000", now), "2026-05-28");
    // Marked as version 7 but with a time of zero, which must give today rather than 1970-01-01.
    EXPECT_EQ(branch_date("00000000-0000-7000-8000-000000000000", now), "2026-05-28");
    // A single change is written as "change", not "changes".
    EXPECT_EQ(commit_message("s", {{"a", "f.html", "T", ""}}), "Visibility: 1 site audit change\n\n- T (f.html)\n\n"
                                                                 "Proposed by pellora's site audit (snapshot s) and "
                                                                 "accepted in Visibility.\n");
}

// An apply killed right after its branch was made: settling deletes the
// branch the proposal doesn't record, and a new apply makes it again.
TEST_F(GitWorld, ABranchWithoutItsRecordIsDeletedWhenTheApplyIsSettled) {
    std::string id = w->propose({{"c1", "index.html", "modify", "<title>new</title>"}}, pt::v7_id(1'750'000'000'000));
    // Taken before the fork, so that the child has nothing left to do but apply.
    std::string digest = w->digest(id);
    // The apply is meant to die by a signal, so it runs in a child while the test and its folders
    // live on in the parent.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("PELLORA_VISIBILITY_CRASH_AT", "branch", 1);
        (void)visibility_apply(*w->world.rt, "p1", id, {accept("c1")}, digest);
        // Reached only if the apply returns. Leaving this way skips destructors that would remove
        // folders the parent still uses, and the normal exit makes the signal check below fail.
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Git puts two spaces before a branch that isn't checked out.
    EXPECT_EQ(git_out(w->site, "branch --list 'pellora/*'"), "  pellora/visibility-2025-06-15\n");
    EXPECT_TRUE(settle_apply_journal(w->world.data.path(), "p1"));
    EXPECT_EQ(git_out(w->site, "branch --list 'pellora/*'"), "");
    EXPECT_EQ(w->stored(id)["changes"][0]["state"], "pending");
    auto again = w->apply(id, {accept("c1")});
    ASSERT_TRUE(again) << again.error().message;
    // The name comes without -2, which shows that the deleted branch no longer occupies it.
    EXPECT_EQ((*again)["branch"], "pellora/visibility-2025-06-15");
}
