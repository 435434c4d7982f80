/*
 * Real git repositories in temporary folders put the git runner and the folder inspection built on
 * it through their success and failure paths. Several tests steer the child git through the
 * process environment, either by pointing its variables at another repository or by swapping what
 * PATH finds. That environment is shared by the whole test process, so a scoped guard puts it back
 * when a test ends. Repositories are built before the environment is changed, so that the change
 * reaches the code under test and not the setup.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/files.hpp"
#include "platform/processes/process_table.hpp"
#include "visibility/folder_inspection.hpp"
#include "visibility/git_runner.hpp"
#include "apply_fixture.hpp"

using namespace pellora;
using namespace pellora::visibility;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the variable is overwritten.
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is unset again, not left empty, since programs can tell the
    // two apart.
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    // Kept as a bare pointer, so the name must outlive the guard; string literals do.
    const char* m_name;
    // Empty means the variable wasn't set before the test.
    std::optional<std::string> m_old;
};

// A folder of stand-in programs put first on PATH.
struct ShimPath {
    // Declared before path and so destroyed after it: PATH stops naming this folder before the
    // folder object goes away.
    pt::TempDir bin;
    std::optional<ScopedEnv> path;

    void add(const std::string& name, const std::string& script) {
        fs::path file = bin.path() / name;
        pt::write_file(file, "#!/bin/sh\n" + script);
        // Without the execute permission a PATH search would pass over the script.
        fs::permissions(file, fs::perms::owner_all);
        // PATH is extended by the first add alone; later programs land in a folder that is already
        // on it. PATH must be set at that point, because its value is appended to the string.
        if (!path) path.emplace("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    }
};

}  // namespace

// GIT_DIR and GIT_WORK_TREE name a second repository that has no commit. If they reached git,
// asking for HEAD would fail there instead of naming the commit of a.txt.
TEST(GitRunner, RunsGitInTheFolderWithTheRepositoryVariablesRemoved) {
    pt::TempDir repo, elsewhere;
    pt::make_repo(repo.path());
    pt::write_file(repo.path() / "a.txt", "a");
    pt::commit_all(repo.path());
    pt::make_repo(elsewhere.path());
    ScopedEnv git_dir("GIT_DIR", (elsewhere.path() / ".git").string());
    ScopedEnv work_tree("GIT_WORK_TREE", elsewhere.path().string());

    auto head = git_text(repo.path(), {"rev-parse", "HEAD"});
    ASSERT_TRUE(head) << head.error();
    // A SHA-1 commit name is 40 hex digits, so 40 also shows that the newline git prints after it
    // is gone; with it the size would be 41.
    EXPECT_EQ(head->size(), 40u);
    auto top = inspect_git_folder(repo.path());
    EXPECT_TRUE(top.git);
    EXPECT_EQ(top.head, *head);
    EXPECT_EQ(top.branch, "main");
    auto tree = tree_entry(repo.path(), "HEAD", "a.txt");
    // Two layers: the outer result says whether git could be asked, the inner optional whether the
    // path is in the commit.
    ASSERT_TRUE(tree && *tree);
    EXPECT_EQ((*tree)->mode, "100644");
    EXPECT_EQ((*tree)->type, "blob");
    // A path that isn't in the commit is a successful answer with nothing in it, not an error.
    EXPECT_FALSE(*tree_entry(repo.path(), "HEAD", "missing.txt"));

    auto failed = git_text(repo.path(), {"rev-parse", "--verify", "no-such-ref"});
    ASSERT_FALSE(failed);
    // What git wrote becomes the error text as it is, without its final newline.
    EXPECT_EQ(failed.error(), "fatal: Needed a single revision");
}

TEST(GitRunner, InspectionTellsTopsUnbornAndDetachedHeads) {
    pt::TempDir repo;
    pt::make_repo(repo.path());
    // Before the first commit there is a branch name but no commit to name, so head is null while
    // git is true.
    auto unborn = inspect_git_folder(repo.path());
    EXPECT_TRUE(unborn.git);
    EXPECT_EQ(unborn.branch, "main");
    EXPECT_FALSE(unborn.head);
    EXPECT_EQ(folder_inspection_json(unborn).dump(), R"({"exists":true,"git":true,"branch":"main","head":null})");

    pt::write_file(repo.path() / "a.txt", "a");
    pt::commit_all(repo.path());
    pt::git(repo.path(), "checkout -q --detach");
    auto detached = inspect_git_folder(repo.path());
    // With no branch checked out the field holds the word HEAD and isn't null, so callers can't
    // take a non-null branch for a real branch name.
    EXPECT_EQ(detached.branch, "HEAD");
    EXPECT_TRUE(detached.head);

    EXPECT_EQ(folder_inspection_json(inspect_git_folder(repo.path() / "missing")).dump(),
              R"({"exists":false,"git":false,"branch":null,"head":null})");
}

TEST(GitRunner, SiteFolderInspectionRefusesWhatPelloraWontWriteInto) {
    pt::TempDir repo;
    pt::make_repo(repo.path());
    fs::create_directories(repo.path() / "site" / "deep");
    auto inside = inspect_site_folder((repo.path() / "site").string());
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().code, "git_not_top");
    // The error names the resolved path, so the expected one is resolved too, in case the
    // temporary folder is reached through a link.
    std::string top = fs::canonical(repo.path()).string();
    EXPECT_EQ(inside.error().message, "This folder is inside a larger git repository (" + top +
                                          "), so pellora won’t write into it. Choose the repository’s top folder, the "
                                          "one that holds .git, and accepted changes go on a new branch there.");
    EXPECT_EQ(*inside.error().details, (nlohmann::json{{"top", top}}));

    // The leading space in " /tmp" isn't trimmed away: the path doesn't start with a slash and is
    // refused like a relative one.
    for (const char* bad : {"", "   ", " /tmp", "relative"}) {
        auto refused = inspect_site_folder(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, "Choose the folder with its full path.");
    }
    // A full path to a folder that doesn't exist is no refusal; the result just says exists is
    // false.
    auto missing = inspect_site_folder((repo.path() / "nope").string());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->exists);
}

TEST(GitRunner, AnUnreadableGitEntryIsReportedHereAndInAParent) {
    pt::TempDir holder;
    // A .git file with a gitdir line sends git to another folder. This one doesn't exist, so git
    // fails although a .git entry is there.
    pt::write_file(holder.path() / ".git", "gitdir: /nonexistent/pellora-test\n");
    fs::create_directories(holder.path() / "sub");

    auto here = inspect_site_folder(holder.path().string());
    ASSERT_FALSE(here);
    EXPECT_EQ(here.error().code, "git_error");
    std::string cause = here.error().details->at("cause");
    EXPECT_TRUE(cause.starts_with("fatal: not a git repository")) << cause;
    EXPECT_EQ(here.error().message,
              "Git couldn’t read this folder’s repository (" + cause + "). Fix the repository or choose another folder.");

    // The subfolder has no .git of its own. The broken one above it must still be found, or the
    // folder would pass for a plain one; the cause then names the folder that holds it.
    auto below = inspect_site_folder((holder.path() / "sub").string());
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().details->at("cause"),
              fs::canonical(holder.path()).string() + " has a .git that git can’t read (" + cause + ")");
}

TEST(GitRunner, GitThatCantStartIsUnavailableWithTheStartFailureAsCause) {
    pt::TempDir repo, empty_bin;
    pt::make_repo(repo.path());
    // PATH is replaced, not extended, so no git can be found, and the repository already exists by
    // then.
    ScopedEnv path("PATH", empty_bin.path().string());
    auto result = inspect_site_folder(repo.path().string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "git_unavailable");
    EXPECT_EQ(result.error().message,
              "The folder is a git repository, but git can’t run on this computer. Install git with your system’s "
              "package manager (for example sudo apt install git), then try again.");
    EXPECT_EQ(*result.error().details, (nlohmann::json{{"cause", "No such file or directory"}}));
    EXPECT_EQ(git_text(repo.path(), {"status"}).error(), "git couldn’t be run: No such file or directory");
}

// Apply meets the same missing git as the folder check, and says the same.
TEST(GitRunner, ApplyingToARepositoryWithoutGitSaysWhatInspectionSays) {
    pt::ApplyWorld w(true);
    std::string id = w.propose({{"c1", "new.html", "create", "x"}});
    pt::TempDir empty_bin;
    // Changed after the proposal is stored, so that apply is the step that meets the missing git.
    ScopedEnv path("PATH", empty_bin.path().string());
    auto applied = w.apply(id, {pt::accept("c1")});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), inspect_site_folder(w.site.string()).error());
    EXPECT_FALSE(fs::exists(w.site / "new.html"));
}

TEST(GitRunner, APlainFolderNeverAsksGitForItsVersion) {
    pt::TempDir plain, repo, log;
    pt::make_repo(repo.path());
    // Looked up before the shim goes on PATH; afterwards the search would find the shim, which
    // would then start itself without end.
    auto real = core::find_executable_on_path(std::getenv("PATH"), "git");
    ASSERT_TRUE(real);
    ShimPath shims;
    // The shim adds a line to the log for a run and then becomes the real git with the same
    // arguments, so callers get genuine answers.
    shims.add("git", "echo run >> '" + (log.path() / "runs").string() + "'\nexec " + real->string() + " \"$@\"\n");

    auto result = inspect_site_folder(plain.path().string());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->exists);
    EXPECT_FALSE(result->git);
    // No log file means git wasn't started at all for the plain folder.
    EXPECT_FALSE(fs::exists(log.path() / "runs"));

    // The counterpart: a repository does start the shim, so the missing log above can't come from
    // a shim that was never reached.
    ASSERT_TRUE(inspect_site_folder(repo.path().string()));
    EXPECT_FALSE(pt::read_file(log.path() / "runs").empty());
}

TEST(GitRunner, AHangingGitIsStoppedAtItsTimeLimitWithEverythingItStarted) {
    pt::TempDir folder, log;
    fs::path pid_file = log.path() / "child";
    ShimPath shims;
    // A helper that keeps both pipes open, as a credential helper would.
    shims.add("git", "sleep 300 &\necho $! > '" + pid_file.string() + "'\nwait\n");

    auto started = std::chrono::steady_clock::now();
    auto ran = run_git(folder.path(), {"status"}, std::chrono::seconds(1));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "git didn’t finish within 1 seconds and was stopped");
    // Stopped, not waited for: long before the helper's 300 s, with room
    // for a busy machine's slow starts and ends.
    EXPECT_LT(took, std::chrono::seconds(60));

    // The shim wrote its background child's process id here before it began to wait.
    pid_t helper = std::stoi(pt::read_file(pid_file));
    auto entry = platform::read_process(helper);
    // A killed process stays in the table as a zombie, state Z, until its parent collects it, so
    // that counts as stopped too.
    EXPECT_TRUE(!entry || entry->state == 'Z') << "the helper still runs";
}
