/*
 * Proposal folders written to disk are run through the check that decides whether a proposal can
 * be stored, along with the path, id and file-reading rules beneath it. A check ends in one of
 * three ways: refused with a sentence, a list of problems, or accepted with normalized changes. In
 * the fixture tests a helper writes a content file and returns its manifest entry, the test bends
 * the entry, and the manifest is written last. Site files that a change modifies have to exist
 * before its entry is made, because the entry carries their hash. Problem lists are mostly
 * compared whole, so wording and order are part of what is pinned.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/open_beneath.hpp"
#include "visibility/proposal_check.hpp"
#include "visibility/proposal_files.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility_fixture.hpp"

using namespace pellora;
using namespace pellora::visibility;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// GoogleTest makes a new fixture object for a test, so tests share no folders. The proposal lies
// inside the session folder, as the check demands, while the site is a separate folder.
struct ProposalTest : ::testing::Test {
    pt::TempDir session, site;
    fs::path folder = session.path() / "work" / "visibility" / "d" / "proposal";
    // Made from the current time because the check takes a snapshot id only within ten minutes of
    // now. It is a plain member so that a test can alter it before the manifest is written.
    std::string snapshot = pt::v7_id(core::now_millis());

    // The site path is resolved first, and the time is read anew on a call. The project id p1 is
    // the one write_manifest uses, so a mismatch has to be set up on purpose.
    ProposalContext context(SiteKind kind = SiteKind::Plain) {
        return {session.path(), "p1", fs::canonical(site.path()), kind, core::now_millis()};
    }

    // Writes the proposed text to c-<id>.html in the proposal folder and returns an entry that
    // passes as it stands. Tests then break single fields of the returned object.
    json change(std::string id, std::string file, std::string op, std::string content_text) {
        pt::write_file(folder / ("c-" + id + ".html"), content_text);
        json c = {{"id", id},         {"checkId", "seo.title"}, {"title", "Better title"}, {"summary", "Sum"},
                  {"why", "Because"}, {"what", "This"},         {"impact", "high"},        {"points", 5},
                  {"op", op},         {"file", file},           {"content", "c-" + id + ".html"}};
        // The hash is of the file in the working folder at the time of this call. A test that
        // edits the file later, or whose base is a commit, has to set baseSha256 itself.
        if (op == "modify") c["baseSha256"] = sha256_hex(pt::read_file(site.path() / file));
        return c;
    }

    // Uses the snapshot member as it is now, so changes to it must come before this call.
    void write_manifest(const json& changes) {
        pt::write_file(folder / "proposal.json",
                            json{{"v", 1}, {"projectId", "p1"}, {"snapshotId", snapshot}, {"changes", changes}}.dump());
    }

    ProposalCheck check(SiteKind kind = SiteKind::Plain) { return check_proposal_folder(context(kind), folder); }
};

// EXPECT is used because a fatal ASSERT can't stand in a function that returns a value. The
// refusal is printed so that an unexpected one explains itself.
std::vector<std::string> problems_of(const ProposalCheck& check) {
    EXPECT_EQ(check.kind, ProposalCheck::Kind::Problems) << check.refusal;
    return check.problems;
}

}  // namespace

TEST(ProposalPaths, EachPathRuleGivesItsOwnReason) {
    // The reasons are sentence endings that the check later puts after the field name, as in "file
    // has a .. part". The length given with "a\0b" keeps the zero byte, which would otherwise end
    // the string after one character.
    struct Case {
        std::string path, reason;
    } cases[] = {
        {"", "is empty"},
        {std::string("a\0b", 3), "has a control character"},
        {std::string(513, 'a'), "is longer than 512 characters"},
        {"a\tb", "has a control character"},
        {"a\u202Eb.html", "has an invisible formatting character (such as a right-to-left override)"},
        {"a\\b", "has a backslash; use / between folders"},
        {"/etc/passwd", "is absolute; give it relative to the folder"},
        {"~/x", "is absolute; give it relative to the folder"},
        {"C:x", "is absolute; give it relative to the folder"},
        {"a//b", "has an empty part (// or a trailing /)"},
        {"a/", "has an empty part (// or a trailing /)"},
        {"./a", "has a . part"},
        {"a/../b", "has a .. part; it must stay inside the folder"},
        {"x/.GIT/config", "is under .git/"},
    };
    // A path that passes by mistake shows up as "(passes)" in the failure, and not as an empty
    // optional.
    for (const auto& c : cases) EXPECT_EQ(check_relative_path(c.path).value_or("(passes)"), c.reason) << c.path;
    // 512 is the last length allowed; 513 is refused above.
    EXPECT_FALSE(check_relative_path(std::string(512, 'e')));
    // Letters beyond ASCII are fine; it is control and invisible formatting characters that are
    // turned away.
    EXPECT_FALSE(check_relative_path("blog/é.html"));

    // These paths are well formed but name files an audit mustn't change. MakeFile shows that
    // letter case doesn't matter, and docker/Dockerfile and apps/web/package.json that the depth
    // doesn't either.
    struct Protected {
        std::string path, reason;
    } protected_cases[] = {
        {".github/workflows/x.yml", "is in a CI, hook or editor folder; site audit changes don’t touch those"},
        {"config/.env.local", "is an environment file that can hold secrets; site audit changes don’t touch it"},
        {".gitignore",
         "is one of git’s own files (.gitignore, .gitattributes, .gitmodules…); site audit changes don’t touch it"},
        {"MakeFile", "is a build, package or CI file; site audit changes don’t touch it"},
        {"docker/Dockerfile", "is a build, package or CI file; site audit changes don’t touch it"},
        {"apps/web/package.json", "is a build, package or CI file; site audit changes don’t touch it"},
        {"tools/deploy.sh", "is a script; site audit changes don’t touch scripts"},
    };
    for (const auto& c : protected_cases)
        EXPECT_EQ(check_protected_path(c.path).value_or("(passes)"), c.reason) << c.path;
    EXPECT_FALSE(check_protected_path("blog/post.html"));
}

TEST(ProposalPaths, SnapshotIdsAreVersion7WithinTenMinutesOfNow) {
    // A version 7 id starts with its creation time in milliseconds, which is what gets compared
    // with this fixed now.
    std::uint64_t now = 1'750'000'000'000;
    EXPECT_TRUE(is_snapshot_id(pt::v7_id(now), now));
    // Ten minutes are 600,000 ms: an id exactly that far ahead passes, and one millisecond more
    // fails.
    EXPECT_TRUE(is_snapshot_id(pt::v7_id(now + 600'000), now));
    EXPECT_FALSE(is_snapshot_id(pt::v7_id(now + 600'001), now));
    // Time zero is far outside the window on the past side.
    EXPECT_FALSE(is_snapshot_id(pt::v7_id(0), now));
    // The third group starts with 4, so this is a version 4 id and not a version 7 one.
    EXPECT_FALSE(is_snapshot_id("0197f1a2-3b4c-4abc-8def-000000000000", now));
    // The well-known digest of "abc", which pins the output as plain SHA-256 in lowercase hex.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ProposalFiles, TheBeneathReaderRefusesALinkAtAnyPart) {
    pt::TempDir base, outside;
    pt::write_file(outside.path() / "secret", "private");
    pt::write_file(base.path() / "a" / "real" / "file", "ok");
    // This link stays inside the base folder and must be refused all the same: the rule is about
    // links, not about where they lead.
    fs::create_directory_symlink(base.path() / "a" / "real", base.path() / "a" / "linked");
    fs::create_directory_symlink(outside.path(), base.path() / "out");
    fs::create_symlink(outside.path() / "secret", base.path() / "a" / "real" / "leak");
    // The test owns the open folder and closes it at the end.
    auto dir = platform::open_folder_no_follow(base.path());
    ASSERT_TRUE(dir);
    // The link sits in the middle, at the start and at the end of the path in turn, so checking
    // the last part alone wouldn't be enough.
    for (const char* path : {"a/linked/file", "out/secret", "a/real/leak"}) {
        auto read = read_beneath(*dir, path, 100);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error(), std::errc::too_many_symbolic_link_levels) << path;
    }
    // Leaving the folder through .. is refused as well, with no link involved.
    EXPECT_FALSE(read_beneath(*dir, "../" + outside.path().filename().string() + "/secret", 100));
    auto ok = read_beneath(*dir, "a/real/file", 100);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->bytes, "ok");
    // The file has 2 bytes and the limit is 1. The read succeeds and reports the true size but
    // gives no bytes, so callers must compare the size with their limit before they use the text.
    auto capped = read_beneath(*dir, "a/real/file", 1);
    EXPECT_EQ(capped->size, 2u);
    EXPECT_TRUE(capped->bytes.empty());
    ::close(*dir);
}

TEST_F(ProposalTest, AnAcceptedProposalIsNormalized) {
    pt::write_file(site.path() / "index.html", "<title>Old</title>");
    json modify = change("home", "index.html", "modify", "<title>New</title>");
    // A title is a single line, so its newline turns into a space.
    modify["title"] = "Better\ntitle";
    // A summary loses its outer blanks but keeps the line break inside.
    modify["summary"] = "  line one\nline two  ";
    modify["checkIds"] = {"seo.title", "seo.meta"};
    json create = change("faq", "faq/index.html", "create", "<h1>FAQ</h1>");
    // Raises the hex letters to capitals, leaving digits and dashes, to show that the id is
    // accepted in either case and stored in lowercase.
    for (auto& c : snapshot)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    write_manifest({modify, create});

    auto result = check();
    ASSERT_EQ(result.kind, ProposalCheck::Kind::Accepted) << (result.problems.empty() ? result.refusal : result.problems[0]);
    std::string lower = snapshot;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(result.snapshot_id, lower);
    ASSERT_EQ(result.changes.size(), 2u);
    // Compared as text, so the order of the keys counts too. The 18 bytes are 7 for the opening
    // tag, 3 for New and 8 for the closing tag. The content path changes from the proposer's file
    // name to files/home, after the change's id.
    EXPECT_EQ(result.changes[0].change.dump(),
              R"({"id":"home","checkId":"seo.title","checkIds":["seo.title","seo.meta"],"title":"Better title",)"
              R"("summary":"line one\nline two","why":"Because","what":"This","impact":"high","points":5,)"
              R"("file":"index.html","op":"modify","baseSha256":")" + sha256_hex("<title>Old</title>") +
                  R"(","content":"files/home","bytes":18,"sha256":")" + sha256_hex("<title>New</title>") +
                  R"(","state":"pending"})");
    EXPECT_EQ(result.changes[0].content, "<title>New</title>");
    // An entry with just checkId gets a list of that one check, so readers can rely on checkIds.
    EXPECT_EQ(result.changes[1].change["checkIds"], nlohmann::ordered_json::array({"seo.title"}));
    EXPECT_EQ(result.changes[1].change["baseSha256"], nullptr);

    // The manifest named directly works like its folder.
    EXPECT_EQ(check_proposal_folder(context(), folder / "proposal.json").kind, ProposalCheck::Kind::Accepted);
}

TEST_F(ProposalTest, RefusalsSayThereIsNothingToLookAt) {
    pt::TempDir outside;
    pt::write_file(outside.path() / "proposal.json", "{}");
    // The link and its target both lie inside the session folder, so these refusals come from the
    // link and not from leaving the session.
    fs::create_directories(session.path() / "work" / "real");
    pt::write_file(session.path() / "work" / "real" / "proposal.json", "{}");
    fs::create_directory_symlink(session.path() / "work" / "real", session.path() / "work" / "via");
    fs::create_directories(session.path() / "work" / "empty");
    std::string in_session =
        "Propose from a folder inside this session’s folder, such as work/visibility/<date>/proposal.";
    // Naming via refuses the proposal folder itself as a link, while naming via/proposal.json puts
    // the link on the way, with its own message. The session folder counts as not being inside
    // itself.
    struct Case {
        fs::path path;
        std::string refusal;
    } cases[] = {
        {"", "Name the proposal folder: work/visibility/<date>/proposal."},
        {session.path() / "nope", (session.path() / "nope").string() + " doesn’t exist. Write the proposal there first."},
        {session.path() / "work" / "via", "The proposal folder or its proposal.json can’t be a symbolic link."},
        {session.path() / "work" / "via" / "proposal.json", "A folder on the way to the proposal is a symbolic link."},
        {session.path(), in_session},
        {outside.path(), in_session},
        {session.path() / "work" / "empty",
         fs::canonical(session.path() / "work" / "empty").string() +
             " has no proposal.json. Write the manifest there first."},
    };
    for (const auto& c : cases) {
        auto result = check_proposal_folder(context(), c.path);
        EXPECT_EQ(result.kind, ProposalCheck::Kind::Refused) << c.path;
        EXPECT_EQ(result.refusal, c.refusal) << c.path;
    }
    // The proposal folder doesn't exist in this test either, so the answer shows that the session
    // folder is looked at first.
    auto gone = context();
    gone.session_folder = session.path() / "gone";
    EXPECT_EQ(check_proposal_folder(gone, folder).refusal, "The session folder is gone.");
}

TEST_F(ProposalTest, ManifestFaultsEndTheCheckWithOneProblem) {
    pt::TempDir outside;
    // The link's target is readable JSON, so the problem reported is the link and not what lies
    // behind it.
    pt::write_file(outside.path() / "secret.json", R"({"v":1})");
    fs::create_directories(folder);
    fs::create_symlink(outside.path() / "secret.json", folder / "proposal.json");
    EXPECT_EQ(problems_of(check()), std::vector<std::string>{"proposal.json is a symbolic link"});
    // The same name is used for the next kind of fault, so the old entry has to go first.
    fs::remove(folder / "proposal.json");

    fs::create_directory(folder / "proposal.json");
    EXPECT_EQ(problems_of(check()), std::vector<std::string>{"proposal.json isn’t a regular file"});
    fs::remove(folder / "proposal.json");

    // 256 KiB is 262,144 bytes. One byte more is reported as 257 KiB because the size is rounded
    // up; rounding down would give the puzzling "is 256 KiB; the most is 256 KiB".
    pt::write_file(folder / "proposal.json", std::string(262'145, ' '));
    EXPECT_EQ(problems_of(check()), std::vector<std::string>{"proposal.json is 257 KiB; the most is 256 KiB"});
    pt::write_file(folder / "proposal.json", "[1]");
    EXPECT_EQ(problems_of(check()), std::vector<std::string>{"proposal.json must be an object"});
    pt::write_file(folder / "proposal.json", "{");
    auto broken = problems_of(check());
    // Stops the test before broken[0] is read from a list that might be empty. What follows the
    // prefix is the parser's own wording, so it isn't pinned.
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_TRUE(broken[0].starts_with("proposal.json isn’t valid JSON: ")) << broken[0];
}

TEST_F(ProposalTest, EveryProblemOfEveryChangeComesInOneList) {
    pt::write_file(site.path() / "index.html", "same");
    // The proposed text equals the file now, and the base hash is right, so the lack of any
    // difference is the single fault.
    json unchanged = change("same", "index.html", "modify", "same");
    // One entry with a fault in nearly all its fields, to show that a bad field doesn't stop the
    // look at the next. Its id breaks the rule but still labels its problems.
    json bad_fields = {{"id", "Bad ID"}, {"checkIds", {"seo.a", "seo.a"}}, {"checkId", "seo.b"},
                       {"title", "   "},   {"summary", std::string(301, 's')}, {"why", "w\u202E"},
                       {"what", 3},        {"impact", "huge"},                {"points", 2.5},
                       {"op", "rename"},   {"file", "../x"},                  {"content", "missing.html"}};
    // The file exists, so create would be wrong too, but the earlier claim on index.html by
    // changes[0] is what gets reported.
    json twice = change("twice", "index.html", "create", "x");
    // The bare 7 has no id to show, so its problem carries the index alone.
    write_manifest({unchanged, bad_fields, twice, 7});
    // The context names project p2 while the manifest says p1, which adds a problem of the
    // manifest itself ahead of those of the changes.
    auto problems = problems_of(check_proposal_folder(
        {session.path(), "p2", fs::canonical(site.path()), SiteKind::Plain, core::now_millis()}, folder));
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "projectId p1 isn’t this session’s project (p2)",
                  "changes[0] (same): content is the same as index.html now; propose only changes that change something",
                  "changes[1] (Bad ID): id must be lowercase letters, digits, - or _, up to 32",
                  "changes[1] (Bad ID): checkIds names a check twice",
                  "changes[1] (Bad ID): title is empty",
                  "changes[1] (Bad ID): summary is longer than 300 characters",
                  "changes[1] (Bad ID): why has an invisible formatting character (such as a right-to-left override); "
                  "write plain text",
                  "changes[1] (Bad ID): what is missing (text up to 600 characters)",
                  "changes[1] (Bad ID): impact must be high, medium or low",
                  "changes[1] (Bad ID): points must be a whole number from 0 to 50",
                  "changes[1] (Bad ID): op must be modify or create",
                  "changes[1] (Bad ID): file has a .. part; it must stay inside the folder",
                  "changes[1] (Bad ID): content missing.html doesn’t exist in the proposal folder",
                  "changes[2] (twice): file index.html has another change; one change per file",
                  "changes[3]: must be an object",
              }));
}

TEST_F(ProposalTest, ManifestFieldsAndTheChangeCountAreChecked) {
    std::vector<json> many;
    // Indexes 0 to 20 make 21 changes, one over the limit, with different files so that nothing
    // else is wrong with them.
    for (int i = 0; i < 21; ++i) many.push_back(change("c" + std::to_string(i), "p" + std::to_string(i) + ".html",
                                                       "create", "x"));
    many[20]["id"] = "BAD";  // the 21st is never looked at
    // Written by hand because write_manifest would fill in a valid version and project. The
    // version 1.0 is a floating-point number and is refused although it equals 1.
    pt::write_file(folder / "proposal.json",
                        json{{"v", 1.0}, {"snapshotId", "0197f1a2-3b4c-4abc-8def-000000000000"}, {"changes", many}}
                            .dump());
    EXPECT_EQ(problems_of(check()), (std::vector<std::string>{
                                        "v must be 1",
                                        "projectId is missing (this session’s project is p1)",
                                        "snapshotId must be the snapshot id `pellora visibility save` returned",
                                        "21 changes; the most is 20",
                                    }));
    // The other fields are valid here, so the empty list is the single problem.
    write_manifest(json::array());
    EXPECT_EQ(problems_of(check()), std::vector<std::string>{"changes is empty; propose at least one change"});
}

TEST_F(ProposalTest, ContentFilesAreCappedAndReadWithoutLinks) {
    // Exactly 256 KiB, the largest size allowed; changes[0] is absent from the problems below.
    json fits = change("fits", "a.html", "create", std::string(262'144, 'a'));
    json big = change("big", "b.html", "create", std::string(262'145, 'b'));
    // The byte 0xFF can't occur in UTF-8.
    json binary = change("bin", "c.html", "create", "\xff\xfe");
    pt::TempDir outside;
    pt::write_file(outside.path() / "private", "secret");
    json linked = change("link", "d.html", "create", "x");
    // The helper wrote a regular file, which is swapped for a link to a file outside the proposal
    // folder. Following it would pull that file's text into the proposal.
    fs::remove(folder / "c-link.html");
    fs::create_symlink(outside.path() / "private", folder / "c-link.html");
    write_manifest({fits, big, binary, linked});
    EXPECT_EQ(problems_of(check()), (std::vector<std::string>{
                                        "changes[1] (big): content c-big.html is 257 KiB; the most is 256 KiB",
                                        "changes[2] (bin): content c-bin.html isn’t UTF-8 text",
                                        "changes[3] (link): content c-link.html is a symbolic link",
                                    }));
}

TEST_F(ProposalTest, AGitSiteFolderIsReadAtHead) {
    pt::make_repo(site.path());
    pt::write_file(site.path() / "kept.html", "committed");
    // The link is committed as a link, so it can be recognized in the commit as well as in the
    // folder.
    fs::create_symlink("kept.html", site.path() / "alias.html");
    pt::commit_all(site.path());
    // From here on the working folder and HEAD disagree on both files, which shows which of the
    // two the check reads.
    pt::write_file(site.path() / "kept.html", "edited, not committed");
    pt::write_file(site.path() / "new.html", "only in the working folder");

    json modify_new = change("mod", "new.html", "modify", "x");
    json create_new = change("cre", "new.html", "create", "x");
    json alias = change("ali", "alias.html", "create", "x");
    json kept = change("kept", "kept.html", "modify", "y");
    // The helper hashed the edited text in the folder. For a repository the base is the committed
    // text, so the hash is replaced.
    kept["baseSha256"] = sha256_hex("committed");
    write_manifest({modify_new, alias, kept});
    // The entry for kept.html raises no problem although the folder holds other text, because its
    // hash matches HEAD.
    EXPECT_EQ(problems_of(check(SiteKind::Git)),
              (std::vector<std::string>{
                  "changes[0] (mod): file new.html doesn’t exist in HEAD; use op create for a new file",
                  "changes[1] (ali): file alias.html is a symbolic link",
              }));
    // Since new.html isn't in HEAD, create is the right op for it, even though a file of that name
    // lies in the working folder.
    write_manifest({create_new, kept});
    EXPECT_EQ(check(SiteKind::Git).kind, ProposalCheck::Kind::Accepted);
}
