#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/answering_dialogs.hpp"
#include "skills/import_commands.hpp"
#include "skills/shared_files.hpp"
#include "skills/zip_writer.hpp"
#include "terminals/terminals_fixture.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using namespace pellora;
using pellora::testing::read_file;
using pellora::testing::write_file;

namespace {

// Equal descriptions give equal bytes, which is how a skill on disk and one in a zip are made to
// match in the tests below.
std::string skill_md(const std::string& description) { return "---\ndescription: " + description + "\n---\nSteps.\n"; }

// Uses EXPECT because ASSERT macros return without a value and so don't compile in a function that
// returns a string. The error is read only on failure, as gtest skips the streamed part when the
// check holds.
std::string zip_of(const std::vector<skills::ZipEntry>& entries) {
    auto bytes = skills::write_zip(entries);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : std::string();
}

// The 7 has to come back unchanged as exportedAt in the review's answer.
const std::string manifest = R"({"exportedAt": 7, "format": "pellora-agent-config", "kind": "project", "version": 1})";

// A project of an open session, and zips picked through a stand-in dialog.
class ConfigImport : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so dialogs exists already although it is
    // declared after world. The runtime and the fixture then share one object, and an answer
    // pushed later reaches the pick.
    ConfigImport() { world.rt->dialogs = dialogs; }

    // The folder belongs to the same p1 that review and apply pass on, so files written here are
    // what the import is compared with.
    fs::path project() const { return world.data / "projects" / "p1"; }
    fs::path personal() const { return world.data / "agent"; }

    // Picks the archive and answers the pick's value.
    json pick(const std::string& bytes, const std::string& name = "team.zip") {
        // The name counts as well as the bytes: the answer repeats it as fileName.
        fs::path file = world.dir.path() / name;
        write_file(file, bytes);
        // Queued before the call, because the pick asks the dialogs while it runs.
        dialogs->answers.push_back(file);
        auto picked = skills::skills_import_pick_body(*world.rt);
        EXPECT_TRUE(picked) << picked.error().message;
        return picked ? *picked : json();
    }
    // Gives an empty string when the answer is an object without a token. On JSON null, the answer
    // to a cancelled or failed pick, value() throws instead.
    std::string token_of(const std::string& bytes) { return pick(bytes).value("token", ""); }

    core::CommandResult<json> review(const std::string& token, const std::string& scope = "project") {
        return skills::skills_import_review_body(*world.rt, token, "p1", scope);
    }
    core::CommandResult<json> apply(const std::string& token, const std::string& scope = "project") {
        return skills::skills_import_apply_body(*world.rt, token, "p1", scope);
    }
    // Returns the first item of the kind, or JSON null. Indexing that null result gives null
    // again, so a missing item shows up as a failed comparison and not as an exception. The answer
    // itself must hold items, since reading a missing key of a const json is undefined.
    static json item(const json& review, const std::string& kind) {
        for (const auto& it : review["items"])
            if (it["kind"] == kind) return it;
        return nullptr;
    }

    pellora::testing::TerminalWorld world;
    std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
};

}  // namespace

// Covers the dialog's outcomes first, then how long a token lives across refused and accepted
// picks.
TEST_F(ConfigImport, PickAnswersEachKindOfFile) {
    const std::string good = zip_of({{"AGENTS.md", "Rules."}});
    struct Case {
        const char* what;
        // Called inside the loop, so each answer is made just before the pick that takes it.
        std::function<platform::FileDialogs::Answer()> answer;
        std::string code;  // empty: answered
        std::string message;
    };
    // A folder with a zip's name, so the refusal must come from what the path is and not from its
    // ending.
    fs::create_directories(world.dir.path() / "folder.zip");
    write_file(world.dir.path() / "junk.zip", "not a zip");
    const Case cases[] = {
        {"cancel", [] { return std::nullopt; }, "", ""},
        {"a folder", [&] { return world.dir.path() / "folder.zip"; }, "refused", "That isn’t a file."},
        {"a missing file", [&] { return world.dir.path() / "gone.zip"; }, "refused",
         "Couldn’t read the zip: No such file or directory"},
        {"a remote place", [] { return std::unexpected(std::string("Not here.")); }, "usage", "Not here."},
    };
    for (const auto& c : cases) {
        dialogs->answers.push_back(c.answer());
        auto picked = skills::skills_import_pick_body(*world.rt);
        // Cancelling is no error: the command succeeds with JSON null, which is why this case has
        // no code or message to compare.
        if (c.code.empty()) {
            ASSERT_TRUE(picked) << c.what;
            EXPECT_EQ(*picked, nullptr) << c.what;
            continue;
        }
        ASSERT_FALSE(picked) << c.what;
        EXPECT_EQ(picked.error().code, c.code) << c.what;
        EXPECT_EQ(picked.error().message, c.message) << c.what;
    }

    std::string first = token_of(good);
    EXPECT_EQ(first.size(), 24u);
    // A damaged archive isn't a command error either. The pick succeeds and lists its refusals, so
    // the check inside pick() still holds.
    json refused = pick("not a zip", "junk.zip");
    EXPECT_EQ(refused["fileName"], "junk.zip");
    EXPECT_EQ(refused["refusals"][0]["why"], "Not a zip file, or a damaged one.");
    EXPECT_TRUE(review(first)) << "a refused pick keeps the earlier token";
    // The same bytes are picked again, so only the act of picking can explain why the first token
    // stops working.
    std::string second = token_of(good);
    auto stale = review(first);
    ASSERT_FALSE(stale) << "a new pick drops the earlier one";
    EXPECT_EQ(stale.error().code, "not_found");
    EXPECT_EQ(stale.error().message, "Pick the zip again.");
    EXPECT_TRUE(review(second));
}

// Sets up one example of each kind of change, then follows it from the review to the disk.
TEST_F(ConfigImport, ReviewTwiceIsEqualAndTheApplySpendsTheToken) {
    write_file(project() / "AGENTS.md", "  Rules.  \n");
    write_file(project() / "skills" / "same" / "SKILL.md", skill_md("Same."));
    // SKILL.md equals the one in the zip. The skill counts as changed only because extra.txt,
    // written next, isn't in the zip.
    write_file(project() / "skills" / "grown" / "SKILL.md", skill_md("Grown."));
    write_file(project() / "skills" / "grown" / "extra.txt", "goes");
    // One name is off already, so of the zip's two names only new-off is reported as added.
    write_file(project() / "config.json", R"({"skills":{"off":["old"]}})");
    write_file(project() / "shared" / "keep.txt", "kept");
    write_file(project() / "shared" / "notes.txt", "before");
    std::string token = token_of(zip_of({{"pellora-config.json", manifest},
                                         {"AGENTS.md", "Rules."},
                                         {"config.json", R"({"skills":{"off":["old","new-off"]}})"},
                                         {"skills/grown/SKILL.md", skill_md("Grown.")},
                                         {"skills/new-one/SKILL.md", skill_md("New.")},
                                         {"skills/same/SKILL.md", skill_md("Same.")},
                                         {"shared/keep.txt", "kept"},
                                         {"shared/notes.txt", "after"},
                                         {"shared/sub/added.txt", "fresh"}}));

    auto first = review(token);
    ASSERT_TRUE(first) << first.error().message;
    // Reading twice must neither use up the token nor change the answer.
    EXPECT_EQ(*review(token), *first);
    EXPECT_EQ((*first)["fileName"], "team.zip");
    EXPECT_EQ((*first)["exportedAt"], 7);
    EXPECT_EQ(item(*first, "instructions")["change"], "same") << "white space around the text doesn't count";
    std::vector<std::string> changes;
    for (const auto& it : (*first)["items"])
        if (it["kind"] == "skill") changes.push_back(it["name"].get<std::string>() + " " + it["change"].get<std::string>());
    EXPECT_EQ(changes, (std::vector<std::string>{"grown changed", "new-one new", "same same"}));
    EXPECT_EQ(item(*first, "off")["adds"], json::array({"new-off"}));
    json shared = item(*first, "shared");
    EXPECT_EQ(shared["change"], "replaces");
    EXPECT_EQ(shared["same"], 1);
    EXPECT_EQ(shared["adds"], 1);
    // The sizes are those of the zip's files: "after" and "fresh" have 5 bytes each, while the
    // "before" on disk has 6. The unchanged keep.txt is only counted in same, not listed.
    EXPECT_EQ(shared["list"], json::parse(R"([{"bytes":5,"change":"changed","path":"notes.txt"},
                                              {"bytes":5,"change":"added","path":"sub/added.txt"}])"));

    auto applied = apply(token);
    ASSERT_TRUE(applied) << applied.error().message;
    // Reports what was written, not what the zip held: the instructions matched, so false, and the
    // skill named same is left out.
    EXPECT_EQ(*applied, json::parse(R"({"instructions":false,"off":["new-off"],
                                        "shared":{"added":1,"replaced":1},"skills":["grown","new-one"]})"));
    EXPECT_FALSE(fs::exists(project() / "skills" / "grown" / "extra.txt")) << "the folder is swapped whole";
    EXPECT_EQ(read_file(project() / "shared" / "notes.txt"), "after");
    EXPECT_EQ(read_file(project() / "shared" / "sub" / "added.txt"), "fresh");
    EXPECT_TRUE(fs::exists(world.session->folder / ".claude" / "skills" / "new-one" / "SKILL.md"))
        << "the open session has the imported skill";
    // A replaced file may pass through a temporary name with this ending; none may remain beside
    // notes.txt.
    for (const auto& entry : fs::directory_iterator(project() / "shared"))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".pellora-import")) << entry.path();

    // Both calls run, left to right, before the loop body starts, so the second sees the state
    // after the first.
    for (auto again : {apply(token), review(token)}) {
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code, "not_found");
        EXPECT_EQ(again.error().message, "Pick the zip again.");
    }
}

// A zip made only of parts that belong to a project is still accepted for the personal scope. The
// review marks them ignored and the apply writes nothing for them.
TEST_F(ConfigImport, APersonalScopeTakesNeitherOffNamesNorSharedFiles) {
    std::string token = token_of(zip_of({{"config.json", R"({"skills":{"off":["a-b"]}})"}, {"shared/x.txt", "x"}}));
    auto seen = review(token, "personal");
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(item(*seen, "off")["change"], "ignored");
    EXPECT_EQ(item(*seen, "shared")["change"], "ignored");
    auto applied = apply(token, "personal");
    ASSERT_TRUE(applied) << applied.error().message;
    // The two skipped parts answer differently: an empty array for the off names, null for the
    // shared files.
    EXPECT_EQ((*applied)["off"], json::array());
    EXPECT_EQ((*applied)["shared"], nullptr);
    EXPECT_FALSE(fs::exists(personal() / "config.json"));
}

TEST_F(ConfigImport, ALinkInTheSharedFolderStopsTheImportBeforeAnythingIsWritten) {
    fs::path elsewhere = world.dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(project() / "shared");
    // The link leads to a folder that exists, so a write that followed it would succeed and leave
    // a file in elsewhere.
    fs::create_symlink(elsewhere, project() / "shared" / "series");
    std::string token = token_of(zip_of({{"skills/post/SKILL.md", skill_md("Posts.")},
                                         {"shared/series/show/cast.md", "cast"}}));
    // The review still succeeds and carries the problem in its shared item; only the apply turns
    // it into an error.
    auto seen = review(token);
    ASSERT_TRUE(seen);
    EXPECT_EQ(item(*seen, "shared")["change"], "refused");
    EXPECT_EQ(item(*seen, "shared")["why"], "shared/series is a link; nothing is written through a link");

    auto applied = apply(token);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().code, "io");
    EXPECT_EQ(applied.error().message,
              "The import stopped: nothing was imported: shared/series is a link; nothing is written through a link.");
    // This skill has nothing wrong with it, so its absence shows that the shared files are checked
    // before the first skill is installed.
    EXPECT_FALSE(fs::exists(project() / "skills" / "post"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ConfigImport, ASecondSkillThatFailsKeepsTheFirstAndStopsTheRest) {
    // Sixteen folders of the longest names: a path longer than the system takes.
    std::string deep;
    // Each part has 255 characters and a slash, 256 in all, and 16 × 256 = 4096, the path limit on
    // Linux even before the project folder is put in front. Each name alone is still allowed.
    for (int i = 0; i < 16; ++i) deep += std::string(255, 'd') + "/";
    std::string token = token_of(zip_of({{"AGENTS.md", "New rules."},
                                         {"config.json", R"({"skills":{"off":["x"]}})"},
                                         {"skills/alpha/SKILL.md", skill_md("First.")},
                                         {"skills/beta/SKILL.md", skill_md("Second.")},
                                         {"skills/beta/" + deep + "f.txt", "deep"},
                                         {"shared/a.txt", "a"}}));
    // An empty token would mean the pick had refused the archive, and the failure below would come
    // from the wrong step.
    ASSERT_FALSE(token.empty());
    auto applied = apply(token);
    ASSERT_FALSE(applied);
    // Only the start and the end are compared, as the text in the brackets depends on the error
    // that stopped the install.
    EXPECT_TRUE(applied.error().message.starts_with("The import stopped: beta couldn’t be installed ("))
        << applied.error().message;
    EXPECT_TRUE(applied.error().message.ends_with("); already imported: alpha.")) << applied.error().message;
    EXPECT_TRUE(fs::exists(project() / "skills" / "alpha" / "SKILL.md"));
    EXPECT_FALSE(fs::exists(project() / "skills" / "beta"));
    // Instructions, off names and shared files come after the skills, so a stop at beta leaves all
    // three unwritten.
    EXPECT_FALSE(fs::exists(project() / "AGENTS.md"));
    EXPECT_FALSE(fs::exists(project() / "config.json"));
    EXPECT_FALSE(fs::exists(project() / "shared" / "a.txt"));
    EXPECT_TRUE(fs::exists(world.session->folder / ".claude" / "skills" / "alpha" / "SKILL.md"))
        << "sessions are refreshed after a stop too";
}

TEST(SharedFiles, TheWalkRefusesWhatTheZipCantReplace) {
    pellora::testing::TempDir dir;
    fs::path shared = dir.path() / "shared";
    write_file(shared / "file", "x");
    fs::create_directories(shared / "folder");
    // The target is a real folder, so the link is refused for being a link and not for leading
    // nowhere.
    fs::create_symlink(dir.path(), shared / "link");
    ::mkfifo((shared / "pipe").c_str(), 0600);
    // A link is refused both as a folder on the way and as the last part. Paths are relative to
    // the shared folder, while the reasons put shared/ in front and name the part that is in the
    // way.
    const std::pair<std::string, std::string> cases[] = {
        {"link/a.txt", "shared/link is a link; nothing is written through a link"},
        {"link", "shared/link is a link; nothing is written through a link"},
        {"folder", "shared/folder is a folder or a special file where the zip has a file"},
        {"pipe", "shared/pipe is a folder or a special file where the zip has a file"},
        {"file/a.txt", "shared/file is a file where the zip has a folder"},
    };
    for (const auto& [path, why] : cases) {
        auto compared = skills::compare_shared_files(shared, {{path, "x"}});
        ASSERT_FALSE(compared) << path;
        EXPECT_EQ(compared.error(), why) << path;
    }
    // An existing folder is fine as long as the zip has a folder there too, and so is one that
    // doesn't exist yet.
    auto fine = skills::compare_shared_files(shared, {{"file", "x"}, {"new/a.txt", "a"}, {"folder/b", "b"}});
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->at("file"), skills::SharedStatus::Same);
    EXPECT_EQ(fine->at("new/a.txt"), skills::SharedStatus::New);
}

TEST(SharedFiles, AWriteNeverMakesFoldersThroughALinkPlantedOnTheWay) {
    pellora::testing::TempDir dir;
    fs::path shared = dir.path() / "shared";
    fs::path outside = dir.path() / "outside";
    fs::create_directories(shared / "a");
    fs::create_directories(outside);
    // Creating a/b/c in the usual way would follow b and make c in the outside folder, before the
    // file itself is even opened.
    fs::create_symlink(outside, shared / "a" / "b");
    auto written = skills::write_shared_file(shared, "a/b/c/d.txt", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "shared/a/b is a link");
    EXPECT_TRUE(fs::is_empty(outside)) << "no folder was made past the link";

    ::mkfifo((shared / "a" / "pipe").c_str(), 0600);
    // Opening a pipe for writing can wait for a reader that never comes, so a plain open here
    // would hang the test.
    auto special = skills::write_shared_file(shared, "a/pipe", "x");
    ASSERT_FALSE(special);
    EXPECT_EQ(special.error(), "shared/a/pipe is not a regular file");

    ::umask(022);
    ASSERT_TRUE(skills::write_shared_file(shared, "n/e/w.txt", "new"));
    EXPECT_EQ(read_file(shared / "n" / "e" / "w.txt"), "new");
    struct stat info {};
    ::stat((shared / "n" / "e" / "w.txt").c_str(), &info);
    // The umask was set above because the result depends on it: under 077, for example, a new file
    // could not keep the read bits for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}
