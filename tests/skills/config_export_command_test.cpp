/*
 * Runs the export command and its preview on a project and a personal scope laid out as real
 * files, with scripted answers in place of the save dialog. A test writes the scope's files,
 * queues one answer for each export it will run, then checks the JSON result, the error, and the
 * zip on disk, which it reads back through check_config_zip. The command asks for the place first
 * and looks at the scope afterwards, so even an export that will be refused uses up an answer. The
 * preview opens no dialog and needs none.
 */
#include <signal.h>
#include <sys/resource.h>

#include <deque>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/answering_dialogs.hpp"
#include "fixtures/skills_fixture.hpp"
#include "skills/config_zip.hpp"
#include "skills/export_commands.hpp"

using nlohmann::json;
using namespace pellora;
using namespace skills_fixture;

namespace {

class ExportCommand : public DataFolder {
protected:
    // The runtime and the test share one dialogs object, so answers queued by a test reach the
    // command, and the names it proposed can be read back.
    ExportCommand() { rt->dialogs = dialogs; }

    core::CommandResult<json> export_scope(std::string_view scope, bool include_shared = false,
                                           std::string_view file_name = "team.zip") {
        return skills::skills_export_body(*rt, "p1", scope, file_name, include_shared);
    }
    // directory_iterator gives entries in no set order, so the names are sorted to compare with a
    // fixed list.
    std::vector<std::string> folder_names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
};

}  // namespace

// A name that doesn't fit is replaced whole by the default, not repaired: "a/team.zip" doesn't
// become "team.zip". The ending is matched by case, and both kinds of slash count as folders on
// any platform.
TEST(ExportFileName, OnlyAPlainZipNameIsProposed) {
    const std::pair<const char*, const char*> cases[] = {
        {"team.zip", "team.zip"},
        {".zip", ".zip"},
        {"team.ZIP", "pellora-agent-config.zip"},
        {"a/team.zip", "pellora-agent-config.zip"},
        {"a\\team.zip", "pellora-agent-config.zip"},
        {"", "pellora-agent-config.zip"},
        {"zip", "pellora-agent-config.zip"},
    };
    for (const auto& [given, proposed] : cases) EXPECT_EQ(skills::export_file_name(given), proposed) << given;
}

TEST_F(ExportCommand, CancellingTheDialogAnswersNullBeforeAnythingIsChecked) {
    dialogs->answers = {std::nullopt, std::unexpected(std::string("The chosen location isn’t a file on this computer."))};
    // The scope is wrong as well, yet the answer is null and not an error, which shows that the
    // dialog comes before the check of the scope.
    auto cancelled = skills::skills_export_body(*rt, "p1", "nonsense", "x.ZIP", false);
    ASSERT_TRUE(cancelled) << cancelled.error().message;
    EXPECT_EQ(*cancelled, nullptr);
    EXPECT_EQ(dialogs->proposed, (std::vector<std::string>{"pellora-agent-config.zip"}));
    // The second queued answer is a failed dialog, not a cancelled one: its text becomes the
    // message of a "usage" error.
    auto remote = export_scope("project");
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().code, "usage");
    EXPECT_EQ(remote.error().message, "The chosen location isn’t a file on this computer.");
}

TEST_F(ExportCommand, SharedFilesGoOnlyWhenAskedAndOnlyForAProject) {
    write(project() / "shared" / "bible.md", "cast");
    write(personal() / "AGENTS.md", "Mine.");
    write(personal() / "shared" / "ignored.txt", "never");

    // The answers are taken in order, the middle one by the export that is refused as empty.
    // Without it the personal export would find no answer left.
    dialogs->answers = {data / "project.zip", data / "again.zip", data / "personal.zip"};
    auto with_shared = export_scope("project", true);
    ASSERT_TRUE(with_shared) << with_shared.error().message;
    EXPECT_EQ((*with_shared)["sharedFiles"], 1);
    // Shared files alone are enough for an export: this project has no skills and no instructions
    // yet.
    EXPECT_EQ((*with_shared)["skills"], 0);
    EXPECT_EQ((*with_shared)["path"], (data / "project.zip").string());
    std::string written = read(data / "project.zip");
    EXPECT_EQ((*with_shared)["bytes"], written.size());
    auto back = skills::check_config_zip(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->shared.at("bible.md"), "cast");
    EXPECT_EQ(back->kind, "project");

    // The same project without its shared file has nothing left to pack, so it is refused and the
    // chosen file isn't created.
    auto without = export_scope("project", false);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().code, "empty");
    EXPECT_EQ(without.error().message, "There’s nothing to export yet.");
    EXPECT_FALSE(fs::exists(data / "again.zip"));

    // The flag is set here too, but a personal scope ignores it: ignored.txt is neither counted
    // nor packed. The instructions keep this export from being empty.
    auto personal_zip = export_scope("personal", true);
    ASSERT_TRUE(personal_zip) << personal_zip.error().message;
    EXPECT_EQ((*personal_zip)["sharedFiles"], 0);
    auto mine = skills::check_config_zip(read(data / "personal.zip"));
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->shared.empty());
    EXPECT_EQ(mine->kind, "personal");
}

TEST_F(ExportCommand, AFailedWriteLeavesTheReplacedFileAsItWas) {
    // 4096 equal letters pack very small, but the zip's own headers and names still take it past
    // the 64 bytes allowed below.
    write(project() / "AGENTS.md", std::string(4096, 'r'));
    write(data / "out" / "team.zip", "the earlier export");
    dialogs->answers = {data / "out" / "team.zip", data / "out" / "team.zip"};

    // A file-size limit below the archive's size makes the write itself fail.
    ::signal(SIGXFSZ, SIG_IGN);
    // Going past the limit raises SIGXFSZ, which would end the process; with it ignored, the write
    // fails with EFBIG instead. The old limits are kept to be put back.
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    // Only the soft limit goes down. A process without privileges can't raise a lowered hard limit
    // again.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit covers this one call and is lifted before any assertion, because a failed ASSERT
    // returns at once and would leave it on for later tests.
    auto failed = export_scope("project");
    ::setrlimit(RLIMIT_FSIZE, &before);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "io");
    EXPECT_EQ(read(data / "out" / "team.zip"), "the earlier export");
    EXPECT_EQ(folder_names(data / "out"), (std::vector<std::string>{"team.zip"})) << "no temporary file is left";

    // The same export to the same place now succeeds, so the failed try left nothing behind that
    // blocks the next.
    auto replaced = export_scope("project");
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_TRUE(skills::check_config_zip(read(data / "out" / "team.zip")));
    EXPECT_EQ(folder_names(data / "out"), (std::vector<std::string>{"team.zip"}));
}

TEST_F(ExportCommand, ThePreviewCountsWhatWouldGoAndWhatIsLeftOut) {
    write(project() / "skills" / "broken" / "README", "no SKILL.md");
    auto bare = skills::skills_export_preview_body(*rt, "p1", "project");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ((*bare)["empty"], true);
    EXPECT_EQ((*bare)["shared"], nullptr) << "no shared folder yet";
    ASSERT_EQ((*bare)["leftOut"].size(), 1u);
    EXPECT_EQ((*bare)["leftOut"][0]["name"], "broken");
    // The dialog comes before the check for an empty scope, so this export needs an answer though
    // it is refused.
    dialogs->answers = {data / "never.zip"};
    auto refused = export_scope("project");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "empty") << "a left-out skill doesn't count";

    write(project() / "AGENTS.md", "Héllo");
    write(project() / "config.json", R"({"skills":{"off":["old"]}})");
    write(project() / "skills" / "post" / "SKILL.md", skill_md("Posts."));
    write(project() / "shared" / "a.txt", "12345");
    fs::create_symlink("/etc/hostname", project() / "shared" / "link");
    auto full = skills::skills_export_preview_body(*rt, "p1", "project");
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)["empty"], false);
    EXPECT_EQ((*full)["instructions"], 5) << "characters, not bytes";
    EXPECT_EQ((*full)["files"], 3) << "the skill's file, the instructions and the off list";
    // "Héllo" is 5 characters but 6 bytes. The off list counts among the 3 files above and yet
    // adds nothing to the bytes.
    EXPECT_EQ((*full)["bytes"], skill_md("Posts.").size() + std::string("Héllo").size());
    EXPECT_EQ((*full)["skills"], json::array({"post"}));
    EXPECT_EQ((*full)["off"], json::array({"old"}));
    // Shared files are counted apart: the 5 bytes of a.txt are in neither "files" nor "bytes"
    // above.
    EXPECT_EQ((*full)["shared"]["files"], 1);
    EXPECT_EQ((*full)["shared"]["bytes"], 5);
    EXPECT_EQ((*full)["shared"]["unfit"], nullptr);
    EXPECT_EQ((*full)["shared"]["leftOut"].size(), 1u) << "the link is left out";

    // With no dialog to cancel first, the preview reports a wrong scope straight away.
    auto bad_scope = skills::skills_export_preview_body(*rt, "p1", "team");
    ASSERT_FALSE(bad_scope);
    EXPECT_EQ(bad_scope.error().message, "Choose this project or all your projects.");
}
