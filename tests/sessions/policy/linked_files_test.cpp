// While the conversation is tainted, a command reads no file of the session
// that has other names too (a hard link placed there by cp -al or rsync
// --link-dest): to the kernel it is one of the session's files, whatever
// file it is. As root, where such a command runs as nobody with root's
// files of the session shown as its own, a walk doesn't meet one only root
// may read either. Run as root and as an ordinary account.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "everyday_session.hpp"
#include "policy_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/linked_files.hpp"

using namespace pellora::sessions;
using pellora::testing::write_text;
namespace fs = std::filesystem;

namespace {

const std::string linked_detail =
    "This conversation read the web, and a file this command would read has other names too (a hard link): it may be "
    "a file from outside this session, which it would read as one of its own.";

std::string detail_of(const Evaluation& outcome) {
    return outcome.kind == Evaluation::Kind::Ask ? outcome.approval.value("detail", "") : std::string("(allowed)");
}

// A file beside the session that only its owner may read (a key kept 0600;
// as root, a file only root may read), hard-linked into the session.
struct LinkedSession {
    pellora::testing::PolicyPlaces places;
    fs::path private_file = places.temp.path() / "private" / "id_ed25519";

    LinkedSession() {
        write_text(private_file, "PRIVATE KEY secret\n");
        fs::permissions(private_file, fs::perms::owner_read | fs::perms::owner_write);
        write_text(places.session / "notes/own.txt", "secret? no, notes\n");
        fs::create_hard_link(private_file, places.session / "notes/copy.txt");
        fs::create_symlink("notes/copy.txt", places.session / "pointer");
    }
};

TEST(LinkedFiles, ANamedFileWithOtherNamesAsksWhileTainted) {
    LinkedSession at;
    struct Row {
        const char* line;
        bool asks_tainted;
    };
    const Row rows[] = {
        {"cat notes/copy.txt", true},
        {"head -c 5 notes/copy.txt", true},
        {"grep -n secret notes/copy.txt", true},
        {"grep -e secret -f notes/copy.txt notes/own.txt", true},
        {"wc -l < notes/copy.txt", true},
        {"cat pointer", true},
        {"cat notes/*.txt", true},
        {"sha256sum notes/copy.txt | cut -c1-8", true},
        // The session's own files, and what only lists names or entries.
        {"cat notes/own.txt", false},
        {"ls -l notes/copy.txt", false},
        {"stat -c %h notes/copy.txt", false},
        {"ls notes/*", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        Evaluation clean = pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false), row.line);
        EXPECT_EQ(clean.kind, Evaluation::Kind::Allow) << detail_of(clean);
        Evaluation tainted = pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(true), row.line);
        EXPECT_EQ(detail_of(tainted), row.asks_tainted ? linked_detail : "(allowed)");
        if (row.asks_tainted) {
            EXPECT_EQ(tainted.approval["suggestedRule"], nullptr);
        }
    }
}

// A walk names no file: as root it is looked through first for a file only
// root may read with other names, which as the ordinary account the walk
// doesn't meet (its command runs as the person, who can't read one).
TEST(LinkedFiles, ATaintedWalkAsRootMeetsNoFileOnlyRootMayRead) {
    const bool root = ::geteuid() == 0;
    for (bool only_owner : {true, false}) {
        SCOPED_TRACE(only_owner ? "a file only its owner may read" : "a file anyone may read");
        LinkedSession at;
        if (!only_owner) fs::permissions(at.private_file, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
        fs::create_directories(at.places.session / "deep/er");
        fs::create_hard_link(at.private_file, at.places.session / "deep/er/kept");
        for (const char* line : {"grep -rn secret .", "grep -r secret deep", "rg secret"}) {
            SCOPED_TRACE(line);
            Evaluation tainted =
                pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(true), line);
            EXPECT_EQ(detail_of(tainted), root && only_owner ? linked_detail : "(allowed)");
            EXPECT_EQ(pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false), line).kind,
                      Evaluation::Kind::Allow);
        }
    }
}

// A diff (and status -vv) prints what the tracked files hold: as root, where it
// runs as nobody with root's files shown as its own, a tracked file that is
// a hard link to one only root may read asks, as a walk meeting it does
// (run so, it printed the file); the history alone reads no work tree file.
TEST(LinkedFiles, ATaintedDiffAsRootPrintsNoTrackedFileOnlyRootMayRead) {
    const bool root = ::geteuid() == 0;
    LinkedSession at;
    const fs::path repo = at.places.session / "repo";
    ASSERT_TRUE(pellora::testing::shell("git init -q " + pellora::testing::quoted(repo) + " && cd " +
                                        pellora::testing::quoted(repo) + " && echo a > kept && git add kept && " +
                                        std::string(pellora::testing::commit_quietly) + " one"));
    fs::remove(repo / "kept");
    fs::create_hard_link(at.private_file, repo / "kept");
    struct Row {
        const char* line;
        bool asks_as_root;
    };
    for (const auto& row : {Row{"git -C repo diff", true}, Row{"git -C repo diff HEAD -- kept", true},
                            Row{"git -C repo status -vv", true},
                            Row{"git -C repo log -p", false}, Row{"git -C repo show HEAD:kept", false}}) {
        SCOPED_TRACE(row.line);
        Evaluation tainted = pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(true), row.line);
        EXPECT_EQ(detail_of(tainted), root && row.asks_as_root ? linked_detail : "(allowed)");
        EXPECT_EQ(pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false), row.line).kind,
                  Evaluation::Kind::Allow);
    }
}

// git prints a line of a state file it can't take (packed-refs, a ref,
// objects/info/alternates) as it refuses it: as root, where a reader runs as
// nobody with root's files of the session shown as its own, one of git's own
// files that is a hard link to a file only root may read asks, as a walk
// meeting it does; as the ordinary account the link is to one of the
// person's own files, which the command may read anyway.
TEST(LinkedFiles, ATaintedGitReaderAsRootReadsNoGitFileOnlyRootMayRead) {
    const bool root = ::geteuid() == 0;
    for (const char* file : {"packed-refs", "refs/heads/kept", "objects/info/alternates"}) {
        SCOPED_TRACE(file);
        LinkedSession at;
        const fs::path repo = at.places.session / "repo";
        ASSERT_TRUE(pellora::testing::shell("git init -q " + pellora::testing::quoted(repo) + " && cd " +
                                            pellora::testing::quoted(repo) + " && echo a > a.txt && git add a.txt && " +
                                            std::string(pellora::testing::commit_quietly) + " one"));
        fs::create_directories((repo / ".git" / file).parent_path());
        fs::create_hard_link(at.private_file, repo / ".git" / file);
        for (const char* line : {"git -C repo log --oneline", "git -C repo status", "git -C repo branch -a"}) {
            SCOPED_TRACE(line);
            EXPECT_EQ(detail_of(pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(true), line)),
                      root ? linked_detail : "(allowed)");
            EXPECT_EQ(pellora::testing::decide_command(at.places.context(), pellora::testing::policy_state(false), line).kind,
                      Evaluation::Kind::Allow);
        }
    }
}

// As root, a walk the look can't go all the way through asks, saying so.
TEST(LinkedFiles, AWalkTooDeepToLookThroughAsksAsRoot) {
    pellora::testing::PolicyPlaces places;
    fs::path deep = places.session / "d";
    for (int i = 0; i < 200; ++i) deep /= "d";
    write_text(deep / "notes.md", "foo\n");
    Evaluation tainted =
        pellora::testing::decide_command(places.context(), pellora::testing::policy_state(true), "grep -rn foo .");
    EXPECT_EQ(detail_of(tainted),
              ::geteuid() == 0 ? "This conversation read the web, and the folders this command would search hold more "
                                 "files than are looked through for a hard link to a file only root may read, which it "
                                 "would read as one of this session’s own."
                               : "(allowed)");
}

// The look through a walk is bounded, and what it can't look at counts as
// unchecked, never as holding no link.
TEST(LinkedFiles, TheLookThroughAWalkIsBoundedAndFailsClosed) {
    pellora::testing::TempDir temp;
    const fs::path top = temp.path() / "top";
    for (const char* name : {"a/1", "a/2", "b/3"}) write_text(top / name, "x\n");
    EXPECT_EQ(root_only_links_below(top, 100), LinkedWalk::None);
    EXPECT_EQ(root_only_links_below(top, 4), LinkedWalk::Unchecked);
    EXPECT_EQ(root_only_links_below(temp.path() / "missing", 100), LinkedWalk::None);
    // Folders deeper than a walk keeps open at once.
    fs::path deep = top / "d";
    for (int i = 0; i < 200; ++i) deep /= "d";
    fs::create_directories(deep);
    EXPECT_EQ(root_only_links_below(top, 100'000), LinkedWalk::Unchecked);
    if (::geteuid() != 0) {
        // A folder the walk can't open.
        fs::remove_all(top / "d");
        fs::permissions(top / "b", fs::perms::none);
        EXPECT_EQ(root_only_links_below(top, 100), LinkedWalk::Unchecked);
        fs::permissions(top / "b", fs::perms::owner_all);
        return;
    }
    fs::remove_all(top / "d");
    write_text(temp.path() / "shadow", "root:x\n");
    fs::permissions(temp.path() / "shadow", fs::perms::owner_read);
    fs::create_hard_link(temp.path() / "shadow", top / "b/kept");
    EXPECT_EQ(root_only_links_below(top, 100), LinkedWalk::RootOnlyLink);
    // Readable by its group root alone counts too.
    ::chown((temp.path() / "shadow").c_str(), 65534, 0);
    fs::permissions(temp.path() / "shadow", fs::perms::group_read);
    EXPECT_EQ(root_only_links_below(top, 100), LinkedWalk::RootOnlyLink);
    fs::permissions(temp.path() / "shadow", fs::perms::others_read, fs::perm_options::add);
    EXPECT_EQ(root_only_links_below(top, 100), LinkedWalk::None);
}

}  // namespace
