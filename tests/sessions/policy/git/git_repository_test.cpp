// How a repository's own files may lead git's reading commands: through the
// repositories its gitlinks lead to, its hooks, a partial clone's fetches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "policy/everyday_session.hpp"
#include "fixture.hpp"
#include "sessions/policy/git/git_location.hpp"
#include "sessions/policy/git/git_repository.hpp"
#include "policy/policy_fixture.hpp"
#include "tools/command_runner.hpp"

using namespace pellora::sessions;
using pellora::testing::detail_of;
using pellora::testing::SetVariable;
using pellora::testing::quoted;
using pellora::testing::shell;
using pellora::testing::write_text;
namespace fs = std::filesystem;

namespace {

const std::string commit = pellora::testing::commit_quietly;

bool make_repository(const fs::path& at) {
    return shell("git init -q -b main " + quoted(at) + " && cd " + quoted(at) + " && echo a > a.txt && git add -A && " +
                 commit + " one");
}

// A gitlink of `repository`'s index at `path`, with no .gitmodules.
bool add_gitlink(const fs::path& repository, const std::string& path) {
    return shell("cd " + quoted(repository) +
                 " && git update-index --add --cacheinfo 160000,1234567890123456789012345678901234567890," + path);
}

// The repository git uses started in `folder`, read.
GitRepositoryReading read(const fs::path& folder) {
    auto found = pellora::core::find_git_repository(folder);
    auto place = found ? settle_git_repository(*found) : std::nullopt;
    EXPECT_TRUE(place.has_value());
    return place ? read_git_repository(*place) : GitRepositoryReading{};
}

bool reads(const GitRepositoryReading& reading, const fs::path& folder) {
    return std::any_of(reading.folders.begin(), reading.folders.end(), [&](const fs::path& read) {
        return fs::weakly_canonical(read) == fs::weakly_canonical(folder);
    });
}

// Whatever a gitlink leads to is read as the repository itself is, however
// deep; what only looks like a submodule leads nowhere.
TEST(GitRepository, GitlinksLeadToRepositoriesReadAsThisOne) {
    struct Row {
        const char* name;
        const char* nested_config;  // appended to the nested repository's own settings
        const char* deeper_config;  // a repository nested in that one, when given
        bool runs_programs;
    };
    const Row rows[] = {
        {"a harmless nested repository", "", nullptr, false},
        {"a nested repository with a filter", "[filter \"x\"]\n\tclean = touch ran\n", nullptr, true},
        {"a nested repository with an external diff", "[diff]\n\texternal = touch ran\n", nullptr, true},
        {"an external diff one level deeper", "", "[diff]\n\texternal = touch ran\n", true},
        // The agent's command line sets core.fsmonitor=false for every git.
        {"a nested repository with a monitor", "[core]\n\tfsmonitor = touch ran\n", nullptr, false},
        {"a harmless one level deeper", "", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pellora::testing::TempDir temp;
        fs::path top = temp.path() / "top";
        ASSERT_TRUE(make_repository(top) && make_repository(top / "inner") && add_gitlink(top, "inner"));
        std::ofstream(top / "inner/.git/config", std::ios::app) << row.nested_config;
        if (row.deeper_config) {
            ASSERT_TRUE(make_repository(top / "inner/deeper") && add_gitlink(top / "inner", "deeper"));
            std::ofstream(top / "inner/deeper/.git/config", std::ios::app) << row.deeper_config;
        }
        GitRepositoryReading reading = read(top);
        EXPECT_EQ(reading.may_run_programs(), row.runs_programs);
        // The card names the setting, and the repository it is in.
        if (row.runs_programs) {
            EXPECT_TRUE(reading.runs_program->ends_with(std::string("” of the repository at ") +
                                                        (row.deeper_config ? "inner/deeper" : "inner")))
                << *reading.runs_program;
        }
        if (!row.runs_programs) {
            EXPECT_TRUE(reads(reading, top / "inner/.git"));
            EXPECT_TRUE(reads(reading, top / "inner"));
        }
    }
}

// A gitlink with nothing checked out at its path, one whose path leads back
// to the repository itself, and one whose path leads out of the work tree.
TEST(GitRepository, GitlinksGoWhereTheirPathsLead) {
    pellora::testing::TempDir temp;
    fs::path top = temp.path() / "top";
    ASSERT_TRUE(make_repository(top) && make_repository(temp.path() / "beside"));
    fs::create_directory_symlink(".", top / "loop");
    fs::create_directory_symlink(temp.path() / "beside", top / "out");
    ASSERT_TRUE(add_gitlink(top, "not-checked-out") && add_gitlink(top, "loop") && add_gitlink(top, "out"));
    GitRepositoryReading reading = read(top);
    EXPECT_FALSE(reading.may_run_programs());
    EXPECT_TRUE(reads(reading, temp.path() / "beside/.git"));
    EXPECT_FALSE(reads(reading, top / "not-checked-out"));

    std::ofstream(temp.path() / "beside/.git/config", std::ios::app) << "[diff]\n\texternal = touch ran\n";
    EXPECT_TRUE(read(top).may_run_programs());
}

// A work tree core.worktree names (relative to the repository folder) is
// what git reads, and where a relative hooks folder lies.
TEST(GitRepository, AWorkTreeTheSettingsNameIsReadThere) {
    pellora::testing::TempDir temp;
    fs::path top = temp.path() / "top", elsewhere = temp.path() / "elsewhere";
    ASSERT_TRUE(make_repository(top));
    fs::create_directories(elsewhere);
    ASSERT_TRUE(shell("git -C " + quoted(top) + " config core.worktree ../../elsewhere && git -C " + quoted(top) +
                      " config core.hooksPath .hooks"));
    ASSERT_TRUE(pellora::testing::executable_script(top / ".hooks/post-index-change", "touch ran"));
    GitRepositoryReading reading = read(top);
    EXPECT_FALSE(reading.may_run_programs());
    EXPECT_TRUE(reads(reading, elsewhere));
    ASSERT_TRUE(pellora::testing::executable_script(elsewhere / ".hooks/post-index-change", "touch ran"));
    EXPECT_TRUE(read(top).may_run_programs());
}

// A submodule git added keeps its repository in the parent's .git/modules,
// its work tree named back by core.worktree; its settings and hooks count
// there, the parent's submodule settings don't.
TEST(GitRepository, ASubmodulesOwnRepositoryIsReadAsTheParentIs) {
    pellora::testing::TempDir temp;
    fs::path top = temp.path() / "top", library = temp.path() / "library";
    ASSERT_TRUE(make_repository(top) && make_repository(library));
    ASSERT_TRUE(shell("cd " + quoted(top) + " && git -c protocol.file.allow=always submodule add -q " + quoted(library) +
                      " lib && " + commit + " lib"));
    std::ofstream(top / ".git/config", std::ios::app) << "[submodule \"lib\"]\n\tupdate = !touch ran\n";
    GitRepositoryReading reading = read(top);
    EXPECT_FALSE(reading.may_run_programs());
    EXPECT_TRUE(reads(reading, top / ".git/modules/lib"));
    EXPECT_TRUE(reads(reading, top / "lib"));
    // Started in the submodule, git reads the same repository.
    EXPECT_FALSE(read(top / "lib").may_run_programs());

    ASSERT_TRUE(pellora::testing::executable_script(top / ".git/modules/lib/hooks/post-index-change", "touch ran"));
    EXPECT_TRUE(read(top).may_run_programs());
    EXPECT_TRUE(read(top / "lib").may_run_programs());
}

// A partial clone fetches lazily; an index git couldn't read leaves nothing
// to tell.
TEST(GitRepository, PartialClonesFetchAndUnreadableFilesCantBeTold) {
    pellora::testing::TempDir temp;
    fs::path served = temp.path() / "served", partial = temp.path() / "partial";
    ASSERT_TRUE(make_repository(served) && shell("git -C " + quoted(served) + " config uploadpack.allowFilter true"));
    ASSERT_TRUE(shell("git clone -q --filter=blob:none " + quoted(fs::path("file://" + served.string())) + " " +
                      quoted(partial)));
    GitRepositoryReading lazy = read(partial);
    EXPECT_TRUE(lazy.fetches_lazily);
    EXPECT_FALSE(lazy.may_run_programs());
    EXPECT_FALSE(read(served).fetches_lazily);

    write_text(served / ".git/index", "DIRC\nnot an index");
    EXPECT_TRUE(read(served).may_run_programs());
}

}  // namespace

namespace {


// What a line prints and how it ends, run as the agent runs it: confined
// where the policy says so, or as it is.
std::pair<std::string, int> run_line(const fs::path& session, const fs::path& home, const Evaluation& outcome,
                                     bool tainted, bool confined, const std::string& line) {
    std::optional<pellora::agent::ConfinementNeed> need;
    if (confined) need = pellora::agent::ConfinementNeed{.tainted = tainted, .programs = outcome.programs};
    std::atomic<bool> stop = false;
    auto end = pellora::agent::run_shell_command(
        "/bin/bash", line, session, {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"LANG", "C.UTF-8"}}, need,
        stop, nullptr);
    return {end.output + end.error, end.exit_code};
}

// Files git reads elsewhere than the repository: patterns to ignore,
// attributes, the order of a diff's files and a mailmap (which run nothing)
// and borrowed objects. Before the
// conversation read the web the line runs, confined, and prints what it
// prints as it is; while tainted, one outside the session asks (the kernel
// would hold it shut, and git would print otherwise), one inside runs. A
// terminal named so asks always: only a confined line is kept from it.
TEST(GitRepository, FilesGitReadsElsewhereAskOnlyWhileTaintedAndTerminalsAlways) {
    const std::string outside_reads =
        "This conversation read the web, so reading files outside this session’s folder asks every time.";
    const std::string terminal = "It names a terminal or console (or a pattern that could match one), which a command "
                                 "opens only with your approval: it could read what is typed there.";
    struct Row {
        const char* name;
        const char* config;      // added to the repository's settings; "~" is the person's home
        bool borrows;            // its objects are borrowed from a repository beside the session
        const char* line;
        std::string clean, tainted;  // the card's detail, or "(allowed)"
    };
    const Row rows[] = {
        {"patterns beside the session", "[core]\n\texcludesFile = ../../patterns\n", false, "git status --short",
         "(allowed)", outside_reads},
        {"patterns in the home", "[core]\n\texcludesFile = ~/.gitignore_global\n", false, "git status --short",
         "(allowed)", outside_reads},
        {"patterns inside the session", "[core]\n\texcludesFile = work/patterns\n", false, "git status --short",
         "(allowed)", "(allowed)"},
        {"attributes beside the session", "[core]\n\tattributesFile = ../../patterns\n", false, "git status --short",
         "(allowed)", outside_reads},
        {"objects borrowed from beside the session", "", true, "git log -p -n 1", "(allowed)", outside_reads},
        {"patterns read from a terminal", "[core]\n\texcludesFile = /dev/tty\n", false, "git status --short", terminal,
         terminal},
        {"a diff's order of files beside the session", "[diff]\n\torderFile = ../../patterns\n", false,
         "git log -p -n 1", "(allowed)", outside_reads},
        {"a mailmap beside the session", "[mailmap]\n\tfile = ../../patterns\n", false, "git log -n 1", "(allowed)",
         outside_reads},
        {"a mailmap inside the session", "[mailmap]\n\tfile = work/patterns\n", false, "git log -n 1", "(allowed)",
         "(allowed)"},
        {"a mailmap among the repository's objects", "[mailmap]\n\tblob = HEAD:a.txt\n", false, "git log -n 1",
         "(allowed)", "(allowed)"},
        {"a mailmap read from a terminal", "[mailmap]\n\tfile = /dev/tty\n", false, "git log -n 1", terminal, terminal},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pellora::testing::PolicyPlaces places;
        fs::path session = places.session, home = places.data / "home", beside = places.data / "beside";
        ASSERT_TRUE(make_repository(beside));
        if (row.borrows) {
            fs::remove_all(session);
            ASSERT_TRUE(shell("git clone -q --shared " + quoted(beside) + " " + quoted(session)));
        } else {
            ASSERT_TRUE(make_repository(session));
        }
        pellora::testing::make_person_home(home);
        write_text(places.data / "patterns", "*.log\n");
        write_text(home / ".gitignore_global", "*.log\n");
        write_text(session / "work/patterns", "*.log\n");
        write_text(session / "x.log", "x\n");
        std::string config = row.config;
        if (auto tilde = config.find('~'); tilde != std::string::npos) config.replace(tilde, 1, home.string());
        std::ofstream(session / ".git/config", std::ios::app) << config;
        for (bool tainted : {false, true}) {
            SCOPED_TRACE(tainted ? "tainted" : "clean");
            Evaluation outcome = pellora::testing::decide_command(places.context(), pellora::testing::policy_state(tainted),
                                                                  row.line);
            EXPECT_EQ(detail_of(outcome), tainted ? row.tainted : row.clean);
            if (outcome.kind != Evaluation::Kind::Allow) continue;
            EXPECT_TRUE(outcome.confine);
            EXPECT_EQ(run_line(session, home, outcome, tainted, true, row.line),
                      run_line(session, home, outcome, tainted, false, row.line));
        }
    }
}

}  // namespace
