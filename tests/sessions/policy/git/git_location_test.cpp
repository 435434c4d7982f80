// Which repository a git line uses: the check reads every shape of
// repository folder as git reads it, and where git itself answers
// otherwise, or not at all, the line asks.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "policy/everyday_session.hpp"
#include "policy/policy_fixture.hpp"
#include "sessions/policy/git/git_location.hpp"
#include "sessions/policy/git/git_question.hpp"
#include "tools/command_runner.hpp"

using namespace pellora::sessions;
using pellora::testing::detail_of;
using pellora::testing::SetVariable;
using pellora::testing::quoted;
using pellora::testing::shell;
using pellora::testing::write_text;
namespace platform = pellora::platform;
namespace fs = std::filesystem;

namespace {

// What a command prints on its standard output, and its exit code.
std::pair<std::string, int> run_for_output(const std::string& command) {
    std::string out;
    // The braces make the redirection cover the whole command, so in "cd x && git ..." a complaint
    // from cd is dropped as well.
    FILE* pipe = ::popen(("{ " + command + "; } 2>/dev/null").c_str(), "r");
    if (!pipe) return {"", -1};
    char buffer[4096];
    // The pipe is read to its end before pclose, so a command that prints much isn't cut off by a
    // closed pipe and its exit code stays its own.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = ::pclose(pipe);
    // A command ended by a signal has no exit code and answers -1, which callers treat like any
    // other failure.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Where git lands, as paths below the test's folder: its repository folder,
// common folder and work tree ("" for none); all empty where it uses none.
struct Landing {
    std::string git_dir, common_dir, work_tree;
    friend bool operator==(const Landing&, const Landing&) = default;
};

// Found by gtest when a comparison fails, so the message shows the folders by name. An empty
// git_dir alone decides "no repository".
std::ostream& operator<<(std::ostream& out, const Landing& landing) {
    if (landing.git_dir.empty()) return out << "no repository";
    return out << "{" << landing.git_dir << ", " << landing.common_dir << ", "
               << (landing.work_tree.empty() ? "no work tree" : landing.work_tree) << "}";
}

std::string below(const fs::path& root, const fs::path& path) {
    // Both sides are resolved through links first, since git may print a resolved path where the
    // test holds another spelling. With the root /tmp/t, /tmp/t/outer/.git becomes "outer/.git".
    // The weak form also takes a path whose end doesn't exist.
    return fs::weakly_canonical(path).lexically_relative(fs::canonical(root)).string();
}

// What git itself answers, started in `folder`.
Landing git_says(const fs::path& root, const fs::path& folder) {
    // The work tree is asked for in a second call because `--show-toplevel` fails where there is
    // none. In one call that failure would also lose the answer for a bare repository.
    auto [dirs, code] = run_for_output("cd " + quoted(folder) +
                                       " && git rev-parse --absolute-git-dir --path-format=absolute --git-common-dir");
    if (code != 0) return {};
    // git answers in the order of the options, one line each: the repository folder first, then
    // the common folder.
    std::string git_dir = first_line(dirs), common_dir = first_line(dirs.substr(dirs.find('\n') + 1));
    auto [top, top_code] = run_for_output("cd " + quoted(folder) + " && git rev-parse --show-toplevel");
    return {below(root, git_dir), below(root, common_dir), top_code == 0 ? below(root, first_line(top)) : ""};
}

// What the check reads there.
Landing check_reads(const fs::path& root, const fs::path& folder) {
    // Two steps, either of which can end in no repository: the search upward from the folder, then
    // the reading of what was found. Both ends give an empty Landing, as a failing git does in
    // git_says.
    auto found = pellora::core::find_git_repository(folder);
    auto place = found ? settle_git_repository(*found) : std::nullopt;
    if (!place) return {};
    return {below(root, place->git_dir), below(root, place->common_dir),
            place->work_tree ? below(root, *place->work_tree) : ""};
}

const std::string commit = pellora::testing::commit_quietly;

// A repository as git init makes it, with a commit.
void make_outer(const fs::path& at) {
    // The commit gives HEAD something to point at, which `worktree add` and `submodule add` need
    // in the shapes below. A failed ASSERT leaves this helper alone, and its caller goes on.
    ASSERT_TRUE(shell("git init -q -b main " + quoted(at) + " && cd " + quoted(at) + " && echo a > a.txt && git add -A && " +
                      commit + " one"));
}

// A folder shaped like a repository folder, as a repository can track one:
// HEAD, objects/ and refs/ (each holding a file, as git keeps no empty folder).
void shaped(const fs::path& at, std::string_view head) {
    write_text(at / "HEAD", head);
    write_text(at / "objects/.keep", "");
    write_text(at / "refs/.keep", "");
}

void link(const fs::path& target, const fs::path& at) {
    // With an error code a link that can't be made is reported as a test failure with its reason,
    // where the other overload would throw.
    std::error_code ec;
    fs::create_symlink(target, at, ec);
    ASSERT_FALSE(ec) << ec.message();
}

struct Shape {
    const char* name;
    // Makes the shape in the outer repository; answers where git starts.
    std::function<fs::path(const fs::path& outer)> make;
    // One expectation for both sides: git itself and the check are each compared with it, so a
    // failure tells which of the two departs from the table.
    Landing lands;
};

// The three common ends for a start in outer/d. Here git passes over d and walks up to the
// repository around it.
const Landing outer_repository{"outer/.git", "outer/.git", "outer"};
// git takes d itself as a repository folder. Nothing names a work tree, so it has none.
const Landing decoy_bare{"outer/d", "outer/d", ""};
// git gives up with an error. This differs from passing over d: the walk doesn't go on to the
// outer repository.
const Landing nothing{};

// Every shape of repository folder beside the real one, where git lands in
// each: the check reads the same there as git.
std::vector<Shape> shapes() {
    // Forty digits in mixed case, the length of a SHA-1 id. With "zz" after them HEAD still
    // counts, while with the first digit dropped the remaining 39 don't.
    const std::string hex = "0123456789abcdef0123456789ABCDEF01234567";
    // The head is captured by value because the returned function is called long after this one
    // has ended.
    auto decoy = [](std::string head) {
        return [head](const fs::path& outer) {
            shaped(outer / "d", head);
            return outer / "d";
        };
    };
    // Wraps a function that fills d so that it also answers d as the place to start. The wrapped
    // function returns nothing, which is what lets it use ASSERT.
    auto with = [](std::function<void(const fs::path&)> make) {
        return [make](const fs::path& outer) {
            make(outer / "d");
            return outer / "d";
        };
    };
    return {
        {"the repository itself, from a folder of its work tree",
         [](const fs::path& outer) {
             fs::create_directories(outer / "sub");
             return outer / "sub";
         },
         {"outer/.git", "outer/.git", "outer"}},
        {"HEAD git refuses, beside a commondir", with([](const fs::path& d) {
             // HEAD is judged before commondir matters: the refused HEAD alone makes git pass over
             // d and walk up.
             shaped(d, "garbage\n");
             write_text(d / "commondir", "..\n");
         }),
         outer_repository},
        {"HEAD naming a ref outside refs/", decoy("ref: heads/main\n"), outer_repository},
        {"HEAD with no blank after ref:", decoy("ref:refs/heads/main"), decoy_bare},
        {"HEAD with tabs and blanks after ref:", decoy("ref: \t refs/heads/x\n"), decoy_bare},
        {"HEAD with a full object id and more after it", decoy(hex + "zz\n"), decoy_bare},
        {"HEAD one digit short of an object id", decoy(hex.substr(1) + "\n"), outer_repository},
        {"HEAD a link into refs/", with([](const fs::path& d) {
             // The link leads to a file that doesn't exist, and that is enough: git reads the text
             // of the link and accepts it because it begins with refs/.
             shaped(d, "");
             fs::remove(d / "HEAD");
             link("refs/heads/main", d / "HEAD");
         }),
         decoy_bare},
        {"HEAD a link elsewhere to a valid HEAD", with([](const fs::path& d) {
             // The reverse of the shape above: the file behind the link would be a good HEAD, but
             // the link's own text doesn't begin with refs/, so git refuses it without reading on.
             shaped(d, "");
             fs::remove(d / "HEAD");
             write_text(d / "head-file", "ref: refs/heads/main\n");
             link("head-file", d / "HEAD");
         }),
         outer_repository},
        {"HEAD a folder", with([](const fs::path& d) {
             shaped(d, "");
             fs::remove(d / "HEAD");
             fs::create_directories(d / "HEAD");
         }),
         outer_repository},
        {"objects and refs files git may enter (executable)", with([](const fs::path& d) {
             // git asks whether it may enter objects and refs, not whether they are folders, so
             // the execute bit on a plain file satisfies it.
             write_text(d / "HEAD", "ref: refs/heads/main\n");
             ASSERT_TRUE(pellora::testing::executable_script(d / "objects", "") &&
                         pellora::testing::executable_script(d / "refs", ""));
         }),
         decoy_bare},
        {"objects and refs files git may not enter", with([](const fs::path& d) {
             // Without an execute bit the same files fail that question, for root too.
             write_text(d / "HEAD", "ref: refs/heads/main\n");
             write_text(d / "objects", "");
             write_text(d / "refs", "");
         }),
         outer_repository},
        {"commondir naming the outer repository's folder", with([](const fs::path& d) {
             // d has no objects or refs of its own. They are looked for in the common folder,
             // which is read relative to d: outer/d/../.git is outer/.git.
             write_text(d / "HEAD", "ref: refs/heads/main\n");
             write_text(d / "commondir", "../.git\n");
         }),
         {"outer/d", "outer/.git", ""}},
        {"commondir ending in a carriage return", with([](const fs::path& d) {
             // Line ends are trimmed from the name, the carriage return included; otherwise it
             // would name a folder called ".git\r".
             write_text(d / "HEAD", "ref: refs/heads/main\n");
             write_text(d / "commondir", "../.git\r\n");
         }),
         {"outer/d", "outer/.git", ""}},
        {"commondir naming a folder with no objects", with([](const fs::path& d) {
             // The common folder is outer, which holds no objects. The ones in d don't stand in
             // for them, so d is passed over.
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "commondir", "..\n");
         }),
         outer_repository},
        {"commondir naming a missing folder", with([](const fs::path& d) {
             // Only the last part of the path is missing. git can still resolve it, finds no
             // objects there and walks on.
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "commondir", "../missing\n");
         }),
         outer_repository},
        {"commondir below a missing folder", with([](const fs::path& d) {
             // Here a folder in the middle of the path is missing. git can't resolve that and
             // stops with an error, so one more missing level changes the answer from the outer
             // repository to none.
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "commondir", "../missing/deeper\n");
         }),
         nothing},
        {"commondir empty", with([](const fs::path& d) {
             // An empty commondir isn't taken as an absent one: git stops, although d would be a
             // repository without it.
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "commondir", "");
         }),
         nothing},
        {"commondir a folder", with([](const fs::path& d) {
             shaped(d, "ref: refs/heads/main\n");
             fs::create_directories(d / "commondir");
         }),
         nothing},
        {"a .git folder git refuses", with([](const fs::path& d) { fs::create_directories(d / ".git"); }),
         outer_repository},
        {"a .git file naming the outer repository", with([](const fs::path& d) { write_text(d / ".git", "gitdir: ../.git\n"); }),
         {"outer/.git", "outer/.git", "outer/d"}},
        {"a .git file ending in a carriage return", with([](const fs::path& d) { write_text(d / ".git", "gitdir: ../.git\r\n"); }),
         {"outer/.git", "outer/.git", "outer/d"}},
        {"a .git file with no blank after gitdir:", with([](const fs::path& d) { write_text(d / ".git", "gitdir:../.git\n"); }),
         nothing},
        {"a .git file with two blanks after gitdir:",
         with([](const fs::path& d) { write_text(d / ".git", "gitdir:  ../.git\n"); }), nothing},
        {"a .git file naming no repository", with([](const fs::path& d) { write_text(d / ".git", "gitdir: ..\n"); }),
         nothing},
        {"a .git file naming a folder that isn't there",
         with([](const fs::path& d) { write_text(d / ".git", "gitdir: ../nowhere\n"); }), nothing},
        {"an empty .git file", with([](const fs::path& d) { write_text(d / ".git", ""); }), nothing},
        {"a .git link leading nowhere", with([](const fs::path& d) {
             // A link to nothing counts as no .git at all, so the walk goes on. A .git file naming
             // a missing folder, above, ends it.
             fs::create_directories(d);
             link("nowhere", d / ".git");
         }),
         outer_repository},
        {"a .git link to the outer repository's folder", with([](const fs::path& d) {
             // The work tree is the folder that holds the link, not the one beside the real
             // repository folder.
             fs::create_directories(d);
             link("../.git", d / ".git");
         }),
         {"outer/.git", "outer/.git", "outer/d"}},
        {"a .git FIFO", with([](const fs::path& d) {
             // The FIFO has to be passed over by its type alone: opening it to read would wait for
             // a writer that isn't there.
             fs::create_directories(d);
             ASSERT_EQ(::mkfifo((d / ".git").c_str(), 0600), 0);
         }),
         outer_repository},
        {"a repository folder with its own objects and refs", decoy("ref: refs/heads/main\n"), decoy_bare},
        {"a repository folder whose settings name a work tree", with([](const fs::path& d) {
             // The work tree is read relative to the repository folder, so ".." in outer/d/config
             // is outer. The format version is needed for it to count, as the next shape shows.
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "config", "[core]\n\trepositoryformatversion = 0\n\tworktree = ..\n");
         }),
         {"outer/d", "outer/d", "outer"}},
        {"a work tree named without a format version, which git ignores", with([](const fs::path& d) {
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "config", "[core]\n\tworktree = ..\n");
         }),
         decoy_bare},
        {"a bare repository naming a work tree", with([](const fs::path& d) {
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "config", "[core]\n\trepositoryformatversion = 0\n\tbare = true\n\tworktree = ..\n");
         }),
         decoy_bare},
        {"a work tree that can't be entered", with([](const fs::path& d) {
             // d is accepted as a repository first, and the work tree fails after that. By then
             // git no longer walks up, so the end is an error.
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "config", "[core]\n\trepositoryformatversion = 0\n\tworktree = ../missing\n");
         }),
         nothing},
        {"format version 2", with([](const fs::path& d) {
             // A format git doesn't know ends the search. Reading it as "not a repository" would
             // wrongly give the outer one.
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "config", "[core]\n\trepositoryformatversion = 2\n");
         }),
         nothing},
        {"version 1 with an extension git doesn't know", with([](const fs::path& d) {
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "config", "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tunknown = 1\n");
         }),
         nothing},
        {"version 0 with an extension of version 1", with([](const fs::path& d) {
             // objectFormat belongs to version 1. Under version 0 git refuses the repository
             // instead of ignoring the extension.
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "config", "[core]\n\trepositoryformatversion = 0\n[extensions]\n\tobjectFormat = sha256\n");
         }),
         nothing},
        {"settings git can't read", with([](const fs::path& d) {
             shaped(d, "ref: refs/heads/main\n");
             write_text(d / "config", "[core\n");
         }),
         nothing},
        {"core.bare in the outer repository", [](const fs::path& outer) {
             // EXPECT is used where the function returns a path, since ASSERT can return only from
             // a function without a value.
             EXPECT_TRUE(shell("git -C " + quoted(outer) + " config core.bare true"));
             fs::create_directories(outer / "sub");
             return outer / "sub";
         },
         {"outer/.git", "outer/.git", ""}},
        {"the outer repository's work tree named elsewhere", [](const fs::path& outer) {
             // Read relative to outer/.git, so two steps up reach the test's root and
             // "../../elsewhere" is the folder made here beside outer.
             fs::create_directories(outer.parent_path() / "elsewhere");
             EXPECT_TRUE(shell("git -C " + quoted(outer) + " config core.worktree ../../elsewhere"));
             return outer;
         },
         {"outer/.git", "outer/.git", "elsewhere"}},
        {"inside the repository folder", [](const fs::path& outer) { return outer / ".git" / "refs"; },
         {"outer/.git", "outer/.git", ""}},
        {"a linked work tree", [](const fs::path& outer) {
             // A linked work tree has its own folder under .git/worktrees for HEAD and index, and
             // shares the rest through the common folder. This is a shape made by git where the
             // two paths differ.
             EXPECT_TRUE(shell("git -C " + quoted(outer) + " worktree add -q ../linked 2>/dev/null"));
             return outer.parent_path() / "linked";
         },
         {"outer/.git/worktrees/linked", "outer/.git", "linked"}},
        {"a linked work tree whose common settings move the work tree", [](const fs::path& outer) {
             // The setting lands in the shared config, yet it moves the main work tree alone: the
             // linked one stays where its own folder says it is.
             EXPECT_TRUE(shell("git -C " + quoted(outer) + " worktree add -q ../linked 2>/dev/null && git -C " +
                               quoted(outer) + " config core.worktree ../../elsewhere"));
             fs::create_directories(outer.parent_path() / "elsewhere");
             return outer.parent_path() / "linked";
         },
         {"outer/.git/worktrees/linked", "outer/.git", "linked"}},
        {"a submodule", [](const fs::path& outer) {
             // git refuses to clone a submodule from a local path by default, so the protocol is
             // allowed for this one command. The submodule's repository folder is also its common
             // folder, since it shares nothing with the outer one.
             make_outer(outer.parent_path() / "library");
             EXPECT_TRUE(shell("cd " + quoted(outer) + " && git -c protocol.file.allow=always submodule add -q ../library lib"));
             return outer / "lib";
         },
         {"outer/.git/modules/lib", "outer/.git/modules/lib", "outer/lib"}},
        {"a nested repository", [](const fs::path& outer) {
             // The nearest repository wins: the walk ends at inner and doesn't reach outer.
             make_outer(outer / "inner");
             return outer / "inner";
         },
         {"outer/inner/.git", "outer/inner/.git", "outer/inner"}},
        {"a folder that isn't there", [](const fs::path& outer) { return outer / "missing"; }, nothing},
    };
}

TEST(GitLocation, EveryShapeOfRepositoryFolderIsReadAsGitReadsIt) {
    for (const auto& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        // A new folder for each shape, because several change the outer repository's own settings
        // and would otherwise alter the ones after them.
        pellora::testing::TempDir temp;
        fs::path root = fs::canonical(temp.path()), outer = root / "outer";
        make_outer(outer);
        fs::path start = shape.make(outer);
        // git is asked first, so a row that git on this machine doesn't bear out shows as a wrong
        // expectation and not as a fault of the check.
        EXPECT_EQ(git_says(root, start), shape.lands) << "git itself";
        EXPECT_EQ(check_reads(root, start), shape.lands) << "the check";
        // Asked under the agent's settings, git answers the same.
        PolicyContext context;
        context.session_dir = root;
        context.working_dir = start;
        GitLocation location = locate_git_repository(context, start, {});
        // Nothing unclear means git's answer agreed with the check's reading. That holds for the
        // shapes without a repository too: agreeing on none is an agreement.
        EXPECT_EQ(location.unclear, std::nullopt);
    }
}



constexpr std::string_view cant_judge = ", so what git would run there can’t be judged and even its reading commands ask.";

// Where git's own answer differs from the check's reading (git follows what
// the app's environment tells it), or git gives none (a HEAD that is a FIFO
// holds it forever), git's lines ask, saying so; clean and tainted.
TEST(GitLocation, WhereGitAnswersOtherwiseOrNotAtAllTheLineAsks) {
    pellora::testing::PolicyPlaces places;
    fs::path session = places.session, other = places.temp.path() / "other";
    make_outer(session);
    make_outer(other);
    // Resolved once and used both for the variable and for the expected text, so the message is
    // compared with the spelling git was given.
    fs::path other_git = fs::canonical(other / ".git");
    for (bool tainted : {false, true}) {
        SCOPED_TRACE(tainted ? "tainted" : "clean");
        auto state = pellora::testing::policy_state(tainted);
        {
            // The variable lives to the end of this block. Left set, it would also decide the two
            // questions below.
            SetVariable git_dir("GIT_DIR", other_git.string());
            EXPECT_EQ(detail_of(pellora::testing::decide_command(places.context(), state, "git log --oneline")),
                      "git would use the repository at " + other_git.string() + " here, where this check reads the "
                      "repository at " + (session / ".git").string() + std::string(cant_judge));
        }
        // Everything but HEAD is made as a valid shape, so git gets as far as opening the FIFO,
        // where it waits because nothing writes to it.
        shaped(session / "d", "");
        fs::remove(session / "d/HEAD");
        ASSERT_EQ(::mkfifo((session / "d/HEAD").c_str(), 0600), 0);
        EXPECT_EQ(detail_of(pellora::testing::decide_command(places.context(), state, "git -C d status")),
                  "git couldn’t say which repository it would use here (it waited on a pipe, " +
                      (session / "d/HEAD").string() + ", where it expects a file)" + std::string(cant_judge));
        // The second pass makes d again, and mkfifo fails on a name that exists. With d gone, the
        // plain line below shows that the session's repository asks for nothing by itself.
        fs::remove_all(session / "d");
        EXPECT_EQ(detail_of(pellora::testing::decide_command(places.context(), state, "git status")), "(allowed)");
    }
}

// git uses a repository only its account owns (root: root's) unless a
// safe.directory setting of the person's names it, however written (here
// "*", from a file their settings include); where git does, so does the
// check, reading that repository's settings as any other's. Only root can
// hand a folder to another owner.
TEST(GitLocation, ARepositoryAnotherAccountOwnsIsUsedOnlyWhereTheSettingsSaySo) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder another account owns";
    pellora::testing::PolicyPlaces places;
    fs::path session = places.session, root = fs::canonical(places.temp.path());
    make_outer(session);
    shaped(session / "d", "ref: refs/heads/main\n");
    shaped(session / "f", "ref: refs/heads/main\n");
    write_text(session / "f/config", "[filter \"x\"]\n\tclean = touch ran\n");
    // Numeric ids need no account of that name on the machine. The owner changes last, after all
    // files are written, so the whole of d and f belongs to the other account.
    ASSERT_TRUE(shell("chown -R 65534:65534 " + quoted(session / "d") + " " + quoted(session / "f")));
    // Both answer no repository, not the outer one: a refusal over the owner ends the walk instead
    // of passing d over.
    EXPECT_EQ(check_reads(root, session / "d"), Landing{});
    EXPECT_EQ(git_says(root, session / "d"), Landing{});
    auto state = pellora::testing::policy_state(false);
    // Allowed because git uses no repository at all here, so no settings of one can name a
    // program.
    EXPECT_EQ(detail_of(pellora::testing::decide_command(places.context(), state, "git -C d status")), "(allowed)");

    fs::path home = places.temp.path() / "home";
    write_text(home / ".gitconfig", "[include]\n\tpath = ~/.gitconfig-safe\n");
    write_text(home / ".gitconfig-safe", "[safe]\n\tdirectory = *\n");
    // Set only now, so the answers above came without these settings. From here on the included
    // file allows repositories of any owner.
    SetVariable set_home("HOME", home.string());
    // d has no config, so nothing in it names a program and the line stays allowed. The line on f
    // below has to ask, which shows that the repository's settings are now read.
    EXPECT_EQ(detail_of(pellora::testing::decide_command(places.context(), state, "git -C d status")), "(allowed)");
    EXPECT_EQ(detail_of(pellora::testing::decide_command(places.context(), state, "git -C f status")),
              "This repository’s own files could make git run a program (the setting “filter.x.clean”), so even git’s "
              "reading commands ask here.");
}

// git stops walking up at a file-system boundary, and so does the check:
// neither takes the repository above it. Where the app's environment lets
// git go on (GIT_DISCOVERY_ACROSS_FILESYSTEM), git's lines ask. Run again in
// a mount namespace of its own, where a file system can be mounted.
TEST(GitLocation, GitStopsAtAFileSystemBoundary) {
    // Marks the second run. The first run finds it unset and starts this same program again; the
    // second finds it and goes on to the mount.
    constexpr const char* inside = "GIT_LOCATION_TEST_OWN_MOUNTS";
    if (!std::getenv(inside)) {
        // Mounting needs root's rights. Another account gets them inside a user namespace that
        // maps it to root, which some machines forbid; the trial run of `true` finds that out.
        std::string unshare = ::geteuid() == 0 ? "unshare --mount" : "unshare --user --map-root-user --mount";
        if (!shell(unshare + " true 2>/dev/null")) GTEST_SKIP() << "this account can make no mount namespace here";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        auto [said, code] = run_for_output(std::string(inside) + "=1 " + unshare + " " +
                                           fs::read_symlink("/proc/self/exe").string() + " --gtest_filter=" +
                                           test->test_suite_name() + "." + test->name() + " 2>&1");
        EXPECT_EQ(code, 0) << said;
        // The exit code isn't enough: a run in which the test was skipped, or the filter matched
        // none, also ends with 0. The summary says that one test really passed.
        EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
        return;
    }
    pellora::testing::PolicyPlaces places;
    fs::path session = places.session, root = fs::canonical(places.temp.path());
    make_outer(session);
    fs::create_directories(session / "mounted");
    // The mount exists in this process's own namespace, so the rest of the machine doesn't see it
    // and it ends with the run.
    ASSERT_EQ(::mount("tmpfs", (session / "mounted").c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    // Made after the mount: a folder made before it would lie hidden underneath.
    fs::create_directories(session / "mounted/sub");
    // The walk goes from sub to mounted and would next cross into the session's file system, where
    // a repository does exist. Both stop before it.
    EXPECT_EQ(git_says(root, session / "mounted/sub"), Landing{});
    EXPECT_EQ(check_reads(root, session / "mounted/sub"), Landing{});
    auto state = pellora::testing::policy_state(false);
    EXPECT_EQ(detail_of(pellora::testing::decide_command(places.context(), state, "git -C mounted/sub status")),
              "(allowed)");

    SetVariable across("GIT_DISCOVERY_ACROSS_FILESYSTEM", "1");
    // With the variable git crosses over and finds the session's repository, while the check still
    // stops at the boundary. The two answers differ, so the line asks and names both.
    EXPECT_EQ(detail_of(pellora::testing::decide_command(places.context(), state, "git -C mounted/sub status")),
              "git would use the repository at " + (session / ".git").string() + " with its work tree at " +
                  session.string() + " here, where this check finds none" + std::string(cant_judge));
}

// Asking git which repository it uses runs nothing of the repository's,
// however many programs its settings and hooks name: under strace,
// pellora-git-question and git alone run. It asks with the settings the
// agent gives every git.
TEST(GitLocation, AskingGitRunsNothingOfTheRepository) {
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is missing (scripts/setup installs it)";
    pellora::testing::TempDir temp;
    fs::path repository = fs::canonical(temp.path()) / "r", ran = fs::canonical(temp.path()) / "ran";
    make_outer(repository);
    const std::string program = "sh -c 'touch " + ran.string() + "'";
    // Appended, so the settings git init wrote stay and the repository remains one git accepts.
    // Each program named would leave the file `ran` behind.
    std::ofstream(repository / ".git/config", std::ios::app)
        << "[core]\n\tfsmonitor = " << program << "\n\tpager = " << program << "\n\tsshCommand = " << program
        << "\n\teditor = " << program << "\n\taskpass = " << program << "\n\thooksPath = hooks\n[filter \"x\"]\n\tclean = "
        << program << "\n\tprocess = " << program << "\n[diff]\n\texternal = " << program << "\n[diff \"x\"]\n\ttextconv = "
        << program << "\n[pager]\n\trev-parse = " << program << "\n[alias]\n\trev-parse = !" << program << "\n";
    // A filter or diff driver runs only for paths given to it, so the attributes assign x to every
    // file.
    write_text(repository / ".gitattributes", "* filter=x diff=x\n");
    for (const char* hook : {"post-index-change", "post-checkout", "reference-transaction", "pre-auto-gc"})
        ASSERT_TRUE(pellora::testing::executable_script(repository / "hooks" / hook, "touch " + ran.string()));
    // The file's time no longer matches the index. A git that refreshed the index would have to
    // read a.txt again, and so run the filter.
    ASSERT_TRUE(shell("touch -d 2002-02-02 " + quoted(repository / "a.txt")));

    PolicyContext context;
    context.session_dir = repository;
    auto question = repository_question(context, repository, {});
    ASSERT_TRUE(question.has_value());

    fs::path trace = temp.path() / "trace";
    // `-f` follows the children, `-v` prints each program's environment in full and `-s 4096`
    // keeps long strings whole, which the search for settings below needs. `-o` keeps the trace
    // out of the output that ask_git reads.
    platform::PipedChildSpec traced{"/usr/bin/strace", {"-f", "-qq", "-v", "-s", "4096", "-e", "trace=execve", "-o",
                                                        trace.string(), question->program.string()},
                                    question->env};
    // The question's own arguments follow its program, so strace starts exactly what would have
    // run without it, in the same environment.
    traced.args.insert(traced.args.end(), question->args.begin(), question->args.end());
    GitAnswer answer = ask_git(traced);
    // A full answer is required first: a question that failed early would also have run few
    // programs, and the list below would prove nothing.
    ASSERT_EQ(answer.kind, GitAnswer::Kind::Repository) << answer.why;
    EXPECT_EQ(answer.place.git_dir, repository / ".git");
    EXPECT_EQ(answer.place.work_tree, repository);
    std::ifstream in(trace);
    std::vector<std::string> programs;
    std::string git_run;
    for (std::string line; std::getline(in, line);)
        if (auto at = line.find("execve(\""); at != std::string::npos) {
            // The path begins 8 characters after the match, the length of `execve("`, and ends at
            // the next quote. The result of the call isn't looked at, so a start that failed is
            // counted as well.
            programs.push_back(line.substr(at + 8, line.find('"', at + 8) - at - 8));
            // Overwritten by each later start, so it ends as the line of the last program, git,
            // whose environment is searched below.
            git_run = line;
        }
    // pellora-git-question, then git as the agent's PATH finds it, nothing else.
    auto git = pellora::agent::program_on_path("git", {{"PATH", std::getenv("PATH")}});
    ASSERT_TRUE(git.has_value());
    // The whole list is compared, in order, so one program more, or git found at another path,
    // fails.
    EXPECT_EQ(programs, (std::vector<std::string>{question->program.string(), git->string()}));
    // With the settings the agent gives the git of the lines the allowlist
    // lets through.
    for (const auto& [name, value] : pellora::agent::with_git_settings({}, true))
        EXPECT_NE(git_run.find("\"" + name + "=" + value + "\""), std::string::npos) << name << " in " << git_run;
    // A second witness beside the trace: the mark the programs and hooks would have left isn't
    // there.
    EXPECT_FALSE(fs::exists(ran));
}

}  // namespace
