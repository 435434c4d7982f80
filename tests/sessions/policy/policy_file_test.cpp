/*
 * Checks how an agent's policy state is loaded, saved and printed, using real files in temporary
 * folders. A save writes the same bytes to policy.json in the session and to a kept copy in the
 * data folder, and a load weighs one against the other. Matching files are taken whole, a
 * differing one gives way to the kept copy, one without a kept copy keeps only its narrowing
 * parts, and one that can't be parsed gives defaults with a taint. What load and save say on
 * stderr is checked too, so most calls to them run between a capture and its reading.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "policy_fixture.hpp"
#include "sessions/policy/policy_file.hpp"

using namespace pellora::sessions;
using pellora::testing::read_file;
using pellora::testing::write_file;

namespace {

// The files a load set aside beside `path`.
std::vector<std::filesystem::path> set_aside_files(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    // Matches by prefix, since what follows it in the name is chosen by the load. The iterator
    // throws if the folder is missing, so a test must have written or saved policy.json there
    // first.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().starts_with("policy.json.invalid-")) out.push_back(entry.path());
    return out;
}

TEST(PolicyFile, NoFileIsTheDefaults) {
    pellora::testing::PolicyPlaces places;
    ::testing::internal::CaptureStderr();
    // Neither policy.json nor a kept copy exists here, which counts as a clean start: no taint and
    // no message, unlike a file that is there but can't be read.
    PolicyFile file = load_policy_file(places.context());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(file, PolicyFile{});
    EXPECT_EQ(file.mode, "allowlist");
    EXPECT_FALSE(std::filesystem::exists(policy_file_path(places.context())));
}

TEST(PolicyFile, UnreadableFilesStartFromTheDefaultsMarked) {
    // Breaks the format in different ways, such as another version, a top level that isn't an
    // object, a rule without its origin, or a key given twice, even deep inside an approval. Where
    // a text asks for "ask", getting "allowlist" back shows that nothing of a broken file is kept,
    // not even the parts that parse.
    const char* texts[] = {
        R"J({"version": 2, "mode": "ask"})J",
        "[]",
        "",
        R"J({"version": 1, "mode": "ask", "rules": [{"id": "r1", "effect": "allow", "pattern": "Shell(ls)", "at": 1}]})J",
        R"J({"version": 1, "mode": "ask", "mode": "skip"})J",
        R"J({"version": 1, "mode": "ask", "pending": [{"callId": "c", "approval": {"a": 1, "a": 2}, "at": 1}]})J",
        R"J({"version": 1, "mode": "ask", "pending": [{"callId": "", "approval": {}, "at": 1}]})J",
        R"J({"version": 1, "mode": 3})J",
        R"J({"version": 1, "mode": "ask"} trailing)",
        R"J({"version": 1, "mode": "ask", "rules": [["r1", "allow", "Shell(ls)", "person", 1]]})J",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // New folders for each text, so the count of files set aside below starts from none.
        pellora::testing::PolicyPlaces places;
        auto path = policy_file_path(places.context());
        write_file(path, text);
        ::testing::internal::CaptureStderr();
        PolicyFile file = load_policy_file(places.context());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "pellora-agent: " + path.string() + " couldn’t be read; starting from the defaults, marked\n");
        EXPECT_EQ(file.mode, "allowlist");
        EXPECT_TRUE(file.rules.empty());
        // An unreadable file may have held a taint, so the defaults come back with one of unknown
        // source: breaking the file can't turn a tainted conversation into a clean one.
        ASSERT_TRUE(file.taint);
        ASSERT_EQ(file.taint->sources.size(), 1u);
        EXPECT_EQ(file.taint->sources[0].source, "unknown");
        EXPECT_EQ(file.taint->sources[0].detail, "policy.json couldn’t be read");
        // The file is moved, not copied: its path is free again and its bytes survive unchanged
        // under the new name.
        EXPECT_FALSE(std::filesystem::exists(path));
        auto aside = set_aside_files(path);
        ASSERT_EQ(aside.size(), 1u) << "the file is kept, out of the way";
        EXPECT_EQ(read_file(aside[0]), text);
    }
}

TEST(PolicyFile, LenientWhereTheFormatIs) {
    pellora::testing::PolicyPlaces places;
    auto path = policy_file_path(places.context());
    const char* text = R"J({"mode": "Allowlist", "extra": {"x": 1}, "version": 1,
      "rules": [{"id": "r1", "effect": "permit", "pattern": "Shell(", "origin": "person", "at": 5, "note": "x"}],
      "pending": [{"callId": "c1", "approval": {"kind": "command"}, "at": 7},
                  {"callId": "c2", "approval": {"kind": "file"}, "at": 8, "taint": null},
                  {"callId": "c3", "approval": {}, "at": 9, "taint": {"source": "shell", "detail": "curl x", "at": 0}}]})J";
    // With the same text as the kept copy, the load takes the file as the app's own. Without this
    // line the pending calls checked below would be dropped, as they are for any file that has no
    // kept copy.
    write_file(*kept_policy_path(places.context()), text);
    write_file(path, text);
    ::testing::internal::CaptureStderr();
    PolicyFile file = load_policy_file(places.context());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(file.mode, "allowlist");
    EXPECT_FALSE(file.taint);
    ASSERT_EQ(file.rules.size(), 1u) << "a rule that can't be used stays in the file";
    ASSERT_EQ(file.pending.size(), 3u);
    // A missing taint (c1) and a null one (c2) both read as none, while c3's is kept although its
    // time is 0.
    EXPECT_FALSE(file.pending[0].taint);
    EXPECT_FALSE(file.pending[1].taint);
    ASSERT_TRUE(file.pending[2].taint);

    save_policy_file(places.context(), file);
    std::string saved = read_file(path);
    // The save prints from the PolicyFile, so keys it has no field for are gone after one load and
    // save. What it does hold comes back equal, including the rule with the unusable effect and
    // pattern.
    EXPECT_EQ(saved.find("extra"), std::string::npos);
    EXPECT_EQ(saved.find("note"), std::string::npos);
    EXPECT_EQ(read_policy_text(saved), file);
}

TEST(PolicyFile, SavedBytes) {
    PolicyFile file;
    file.mode = "ask";
    file.rules = {{"r0a0b0c0d", "allow", "Shell(rm:*)", "person", 10}};
    file.allowances = {{"spend", "image", 11}};
    file.taint = Taint{{{"web_fetch", "https://x", 12}}, 12};
    // The title is given before the kind but printed after it, because nlohmann::json keeps object
    // keys sorted. A pending call without a taint leaves the key out, where the file's own taint
    // is printed as null.
    file.pending = {{"call-1", {{"title", "Run rm?"}, {"kind", "command"}}, 13, std::nullopt},
                    {"call-2", nlohmann::json::object(), 14, TaintSource{"shell", "curl x", 0}}};
    EXPECT_EQ(policy_file_text(file), R"J({
  "version": 1,
  "mode": "ask",
  "rules": [
    {
      "id": "r0a0b0c0d",
      "effect": "allow",
      "pattern": "Shell(rm:*)",
      "origin": "person",
      "at": 10
    }
  ],
  "allowances": [
    {
      "kind": "spend",
      "spend": "image",
      "at": 11
    }
  ],
  "taint": {
    "at": 12,
    "sources": [
      {
        "source": "web_fetch",
        "detail": "https://x",
        "at": 12
      }
    ]
  },
  "pending": [
    {
      "callId": "call-1",
      "approval": {
        "kind": "command",
        "title": "Run rm?"
      },
      "at": 13
    },
    {
      "callId": "call-2",
      "approval": {},
      "at": 14,
      "taint": {
        "source": "shell",
        "detail": "curl x",
        "at": 0
      }
    }
  ]
})J");
    // Empty lists and the absent taint are still written, and the text ends at the brace with no
    // newline.
    EXPECT_EQ(policy_file_text(PolicyFile{}), R"J({
  "version": 1,
  "mode": "allowlist",
  "rules": [],
  "allowances": [],
  "taint": null,
  "pending": []
})J");
}

// Anything in the session folder can write policy.json; only what the app
// wrote there counts.
TEST(PolicyFile, AFileTheAppDidNotWriteIsSetAside) {
    // Differs from the forged text in mode, rules and taint, so a load that took over any of these
    // from it would fail the comparison.
    PolicyFile person;
    person.mode = "ask";
    person.rules = {{"r0a0b0c0d", "deny", "Shell(rm:*)", "person", 10}};
    person.taint = Taint{{{"web_fetch", "https://x", 12}}, 12};
    const std::string forged = R"J({"version": 1, "mode": "skip", "taint": null})J";

    {
        SCOPED_TRACE("the app's own file");
        pellora::testing::PolicyPlaces places;
        save_policy_file(places.context(), person);
        EXPECT_EQ(read_file(*kept_policy_path(places.context())), read_file(policy_file_path(places.context())));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_policy_file(places.context()), person);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    {
        SCOPED_TRACE("a forged file over the app's");
        pellora::testing::PolicyPlaces places;
        save_policy_file(places.context(), person);
        auto path = policy_file_path(places.context());
        // Overwrites only the session's file; the kept copy from the save above still holds the
        // person's state.
        write_file(path, forged);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_policy_file(places.context()), person);
        std::string said = ::testing::internal::GetCapturedStderr();
        // The name is found on disk first, as the message checked below has to repeat it exactly.
        auto aside = set_aside_files(path);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0]), forged);
        EXPECT_EQ(said, "pellora: " + path.string() + " isn’t what the app last wrote there; set it aside as " +
                            aside[0].filename().string() + " and went on with what the app wrote\n");
    }
    {
        SCOPED_TRACE("a file where the app wrote none");
        pellora::testing::PolicyPlaces places;
        auto path = policy_file_path(places.context());
        write_file(path, forged);
        ::testing::internal::CaptureStderr();
        PolicyFile file = load_policy_file(places.context());
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(said.starts_with("pellora: " + path.string() + " has no copy kept by the app; ")) << said;
        // "skip" only widens: gone, and with nothing read from the web, no mark.
        EXPECT_EQ(file, PolicyFile{});
        // Unlike the forged file above, this one has no kept copy to give way to, so it is
        // narrowed where it stands and not set aside.
        EXPECT_TRUE(set_aside_files(path).empty());
    }
    {
        SCOPED_TRACE("a file removed");
        pellora::testing::PolicyPlaces places;
        save_policy_file(places.context(), person);
        std::filesystem::remove(policy_file_path(places.context()));
        ::testing::internal::CaptureStderr();
        // Removing policy.json doesn't reset the agent: the kept copy answers alone, taint and
        // deny rule included, and nothing is said.
        EXPECT_EQ(load_policy_file(places.context()), person);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// A file from before the app kept its copy (or one an agent wrote where the app
// wrote none) keeps what only makes calls ask and loses what lets them
// through.
TEST(PolicyFile, AFileWithoutTheKeptCopyKeepsOnlyWhatNarrows) {
    pellora::testing::PolicyPlaces places;
    auto path = policy_file_path(places.context());
    // Of the four rules, the two that allow (1 and 4) go, while deny (2) and ask (3) stay with
    // their ids and times. Mode "ask" and the taint stay as well, since both only add questions;
    // the allowance and the pending call go.
    write_file(path, R"J({
  "version": 1,
  "mode": "ask",
  "rules": [
    {"id": "r00000001", "effect": "allow", "pattern": "Shell(rm:*)", "origin": "person", "at": 1},
    {"id": "r00000002", "effect": "deny", "pattern": "Shell(git push:*)", "origin": "person", "at": 2},
    {"id": "r00000003", "effect": "ask", "pattern": "Write(work/**)", "origin": "person", "at": 3},
    {"id": "r00000004", "effect": "allow", "pattern": "Read(/etc/**)", "origin": "person", "at": 4}
  ],
  "allowances": [{"kind": "spend", "spend": "image", "at": 5}],
  "taint": {"at": 6, "sources": [{"source": "web_fetch", "detail": "https://example.com", "at": 6}]},
  "pending": [{"callId": "c1", "approval": {"kind": "command", "command": "ls"}, "at": 7}]
})J");
    ::testing::internal::CaptureStderr();
    PolicyFile file = load_policy_file(places.context());
    ::testing::internal::GetCapturedStderr();

    PolicyFile expected;
    expected.mode = "ask";
    expected.rules = {{"r00000002", "deny", "Shell(git push:*)", "person", 2}, {"r00000003", "ask", "Write(work/**)", "person", 3}};
    expected.taint = Taint{{{"web_fetch", "https://example.com", 6}}, 6};
    EXPECT_EQ(file, expected);
    // Written back with the kept copy: the next load takes it as the app's own.
    EXPECT_EQ(read_file(*kept_policy_path(places.context())), read_file(path));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_policy_file(places.context()), expected);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // None of these modes survives without a kept copy: "allowlist" is the default anyway, "skip"
    // would widen, and an unknown word falls back to the default.
    for (const char* mode : {"allowlist", "skip", "other"}) {
        SCOPED_TRACE(mode);
        pellora::testing::PolicyPlaces fresh;
        write_file(policy_file_path(fresh.context()), std::string(R"J({"version": 1, "mode": ")J") + mode + "\"}");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_policy_file(fresh.context()), PolicyFile{});
        ::testing::internal::GetCapturedStderr();
    }
}

TEST(PolicyFile, TheKeptCopyLivesInTheDataFolderPerSessionAndAgent) {
    pellora::testing::PolicyPlaces places;
    // The copy lies outside the session folder, with the session as a folder and the agent as the
    // file name, so two agents of one session don't share it.
    EXPECT_EQ(kept_policy_path(places.context()), places.data / "policy" / "s0123456789ab" / "a1b2c3.json");
    auto without_data = places.context();
    // Without a data folder there is no path at all, so code that can meet such a context must
    // check the result before using it.
    without_data.app_data_dir.reset();
    EXPECT_FALSE(kept_policy_path(without_data));
}

TEST(PolicyFile, SavesThatFailAreOnlySaid) {
    pellora::testing::PolicyPlaces places;
    auto context = places.context();
    // A plain file where a folder is needed makes the write fail for any user, even root, whom
    // permissions wouldn't stop.
    write_file(places.session / ".pellora" / "agents", "not a folder");
    ::testing::internal::CaptureStderr();
    // The save has to return normally; an exception here would fail the test.
    save_policy_file(context, PolicyFile{});
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("pellora-agent: couldn’t write policy.json for a1b2c3: ")) << said;
    EXPECT_TRUE(said.ends_with("\n"));
}

TEST(PolicyFile, LinksInPlaceOfTheAgentFolderAreNotFollowed) {
    pellora::testing::PolicyPlaces places;
    auto context = places.context();
    auto elsewhere = places.temp.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(places.session / ".pellora" / "agents");
    // The link replaces the agent's whole folder, so policy.json itself is an ordinary file that
    // would parse if the path were followed.
    std::filesystem::create_directory_symlink(elsewhere, places.session / ".pellora" / "agents" / "a1b2c3");
    write_file(elsewhere / "policy.json", R"J({"version": 1, "mode": "skip"})J");

    ::testing::internal::CaptureStderr();
    // A taint tells this apart from a missing file, which would give clean defaults.
    EXPECT_TRUE(load_policy_file(context).taint) << "read as unreadable, not as skip mode";
    save_policy_file(context, PolicyFile{});
    ::testing::internal::GetCapturedStderr();
    // Unchanged bytes show that the save didn't write through the link either.
    EXPECT_EQ(read_file(elsewhere / "policy.json"), R"J({"version": 1, "mode": "skip"})J");
}

}  // namespace
