/*
 * Runs the commands that save instructions and create, show or open skills, and checks both what
 * they return and what they leave on disk. Most tests use the fixture: they call a body function
 * with the runtime, a project id and a scope or origin word, then read the folders behind
 * project(), personal() or data. Where sessions are open, the same commands must also change the
 * session folders they reach. The NewSkill and SkillInstall tests go one level lower and call the
 * template and installer functions directly, without a runtime.
 */
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/skills_fixture.hpp"
#include "sessions/session_commands.hpp"
#include "skills/new_skill.hpp"
#include "skills/scope_commands.hpp"
#include "skills/skill_install.hpp"

using nlohmann::json;
using namespace pellora;
using namespace skills_fixture;

namespace {

using ScopeCommands = DataFolder;

std::string agents_md(const ScopeCommands& t) { return read(t.project() / "AGENTS.md"); }

}  // namespace

// The cap is measured on the typed text, before the closing newline is added: 262144 characters
// pass and make a file of 262145 bytes, while 262145 typed characters are refused.
TEST_F(ScopeCommands, InstructionsSaveKeepsTheStoredFormAndTheCap) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> stored;  // nothing: refused, file untouched
    };
    // Saving turns \r\n into \n, cuts trailing spaces and trailing blank lines, then ends the text
    // with one newline. Leading white space stays because indentation can carry meaning in
    // Markdown. Text that is blank after this gives an empty file, with no newline added.
    const Case cases[] = {
        {"exactly 256 KiB", std::string(262144, 'x'), std::string(262144, 'x') + "\n"},
        {"one byte over", std::string(262145, 'x'), std::nullopt},
        {"line ends, trailing spaces and blank lines", "one\r\ntwo  \r\n\r\n  \n", "one\ntwo\n"},
        {"leading white space stays", "  indented\n", "  indented\n"},
        {"blank text empties the file", " \n\t\n", ""},
    };
    for (const auto& c : cases) {
        // Put back for each case, so that a refused save can be told from one that wrote
        // something.
        write(project() / "AGENTS.md", "before\n");
        auto saved = skills::skills_instructions_save_body(*rt, "p1", "project", c.text, std::nullopt);
        if (!c.stored) {
            ASSERT_FALSE(saved) << c.what;
            EXPECT_EQ(saved.error().code, "io");
            EXPECT_EQ(saved.error().message,
                      "Instructions are kept under 256 KiB; agents read the first 8,000 characters.");
            EXPECT_EQ(agents_md(*this), "before\n") << c.what;
            continue;
        }
        // The text after << is evaluated only when the check fails, so error() isn't called on a
        // result that holds a value.
        ASSERT_TRUE(saved) << c.what << ": " << saved.error().message;
        EXPECT_EQ(agents_md(*this), *c.stored) << c.what;
        // Blank text must leave an empty file behind. Reading alone might not tell that from a
        // file that was removed.
        EXPECT_TRUE(fs::is_regular_file(project() / "AGENTS.md")) << c.what;
    }
}

TEST_F(ScopeCommands, InstructionsSaveRefusesAStaleBaseAndWritesNothing) {
    write(personal() / "AGENTS.md", "Disk text\n");
    // The last argument is the text the editor started from. It is compared with the disk without
    // surrounding white space, so "  Disk text \n" still matches "Disk text\n". Passing
    // std::nullopt skips the comparison, as the saves in the test above do.
    auto same = skills::skills_instructions_save_body(*rt, "p1", "personal", "Mine", std::string("  Disk text \n"));
    ASSERT_TRUE(same) << "a base that differs only in surrounding white space is no conflict";
    EXPECT_EQ((*same)["text"], "Mine");
    // Counts the text as returned: four characters for "Mine", though the file also holds a
    // newline.
    EXPECT_EQ((*same)["chars"], 4);

    // The save above already put "Mine\n" on disk, so the base that matched before is now stale.
    auto stale = skills::skills_instructions_save_body(*rt, "p1", "personal", "Again", std::string("Disk text"));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "changed");
    EXPECT_EQ(stale.error().message, "AGENTS.md changed on disk after you opened it here.");
    EXPECT_EQ(read(personal() / "AGENTS.md"), "Mine\n");

    // An unknown scope word and a bad project id are both refused. The id is checked even for the
    // personal scope, whose folder doesn't depend on it.
    EXPECT_EQ(skills::skills_instructions_save_body(*rt, "p1", "team", "x", std::nullopt).error().message,
              "Choose this project or all your projects.");
    EXPECT_EQ(skills::skills_instructions_save_body(*rt, "../p", "personal", "x", std::nullopt).error().message,
              "Not a project id.");
}

TEST(NewSkill, TheDescriptionBecomesOneSafeFrontMatterLine) {
    struct Case {
        const char* typed;
        const char* line;
    };
    // A value is quoted only where plain YAML would misread it: a colon followed by a space, a
    // leading dash or @, or a # after a space. Inside the quotes, double quotes become single ones
    // and a backslash is dropped, which leaves the two spaces that stood around it. Line breaks,
    // tabs and the wide space U+2003 each become one plain space, so the description can't spill
    // into a second front matter line.
    const Case cases[] = {
        {"Writes posts", "Writes posts"},
        {"a: b", "\"a: b\""},
        {"- starts with a dash", "\"- starts with a dash\""},
        {"@ mention first", "\"@ mention first\""},
        {"a#hash stays plain", "a#hash stays plain"},
        {"but a # comment quotes", "\"but a # comment quotes\""},
        {"say \"hi\" \\ now: ok", "\"say 'hi'  now: ok\""},
        {"two\nlines\u2003and\tmore", "two lines and more"},
    };
    for (const auto& c : cases) EXPECT_EQ(skills::front_matter_description(c.typed), c.line) << c.typed;
}

TEST_F(ScopeCommands, CreateWritesTheTemplateAndRefusesWhatItCantTake) {
    ::umask(022);
    // The description is trimmed before it is quoted, so "  a: b  " is stored as "a: b" in double
    // quotes.
    auto made = skills::skills_create_body(*rt, "p1", "project", "colon", "  a: b  ");
    ASSERT_TRUE(made) << made.error().message;
    fs::path dir = project() / "skills" / "colon";
    EXPECT_EQ((*made)["dir"], dir.string());
    EXPECT_EQ((*made)["file"], (dir / "SKILL.md").string());
    EXPECT_EQ(read(dir / "SKILL.md"),
              "---\nname: colon\ndescription: \"a: b\"\n---\n\n# colon\n\nWrite the steps here.\n");
    // The umask set at the top of the test makes the expected mode the same whatever umask the
    // test runner was started with.
    EXPECT_EQ(mode_of(dir / "SKILL.md"), 0644u);
    // directory_iterator also returns names that start with a dot, so a hidden staging folder
    // would raise the count above 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(project() / "skills"), {}), 1) << "no staging folder is left";

    // Neither of these is a skill, but each occupies a name. Creating a skill there has to be
    // refused, not written over the file or through the link.
    write(project() / "skills" / "taken", "a file");
    fs::create_symlink("/tmp", project() / "skills" / "linked");
    std::string thousand(1000, 'd');
    struct Case {
        const char* name;
        std::string description;
        const char* refusal;  // nullptr: created
    };
    // Length counts after trimming: "long" is typed with 1004 characters but keeps 1000, while
    // "longer" has 1001. "quotes" isn't blank as typed, yet its quotes are stripped when the front
    // matter is read back, so the description comes out empty and the finished SKILL.md is
    // refused.
    const Case cases[] = {
        {"long", "  " + thousand + "  ", nullptr},
        {"longer", thousand + "d", "Keep the description to 1,000 characters."},
        {"blank", " \n ", "Give it a description: agents choose a skill by it."},
        {"quotes", "''", "SKILL.md’s front matter has no description, so agents would skip it."},
        {"Upper", "x", "Use lower-case letters, digits and hyphens."},
        {"taken", "x", "There’s already a skill called “taken” here."},
        {"linked", "x", "There’s already a skill called “linked” here."},
    };
    for (const auto& c : cases) {
        auto result = skills::skills_create_body(*rt, "p1", "project", c.name, c.description);
        if (!c.refusal) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
            continue;
        }
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code, "invalid") << c.name;
        EXPECT_EQ(result.error().message, c.refusal) << c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(project() / "skills" / "taken"));
}

// A project skill reaches only sessions of that project. A personal one reaches sessions of other
// projects too, even though the command is called with p1's id.
TEST_F(ScopeCommands, CreateReachesOpenSessionsOfItsScope) {
    sessions::ProjectInfo p1{"p1", "One", "", "", "", ""};
    sessions::ProjectInfo p2{"p2", "Two", "", "", "", ""};
    auto one = sessions::session_create_body(*rt, "u1", p1, "a", "https://api.test");
    auto two = sessions::session_create_body(*rt, "u1", p2, "b", "https://api.test");
    ASSERT_TRUE(one && two);
    fs::path dir1 = (*one)["dir"].get<std::string>(), dir2 = (*two)["dir"].get<std::string>();

    ASSERT_TRUE(skills::skills_create_body(*rt, "p1", "project", "mine", "Only here."));
    EXPECT_TRUE(fs::exists(dir1 / ".claude/skills/mine/SKILL.md"));
    EXPECT_FALSE(fs::exists(dir2 / ".claude/skills/mine"));

    ASSERT_TRUE(skills::skills_create_body(*rt, "p1", "personal", "everywhere", "All projects."));
    EXPECT_TRUE(fs::exists(dir2 / ".claude/skills/everywhere/SKILL.md"));

    // The session's AGENTS.md is searched, not compared whole, because the saved text needn't be
    // all it holds.
    ASSERT_TRUE(skills::skills_instructions_save_body(*rt, "p2", "project", "Say hello in p2.", std::nullopt));
    EXPECT_NE(read(dir2 / "AGENTS.md").find("Say hello in p2."), std::string::npos);
    EXPECT_EQ(read(dir1 / "AGENTS.md").find("Say hello in p2."), std::string::npos);
}

TEST_F(ScopeCommands, ShowingASkillReadsItsOriginsFolder) {
    write(data / "builtin" / "brief" / "SKILL.md", skill_md("Built in."));
    write(data / "builtin" / "brief" / "notes" / "a.txt", "12");
    auto shown = skills::skills_skill_body(*rt, "p1", "builtin", "brief");
    ASSERT_TRUE(shown) << shown.error().message;
    // Built-in skills sit directly in the built-in root, while project and personal ones have a
    // "skills" folder in between.
    EXPECT_EQ((*shown)["dir"], (data / "builtin" / "brief").string()) << "not under a skills folder";
    EXPECT_EQ((*shown)["skillMd"], skill_md("Built in."));
    const auto md_bytes = skill_md("Built in.").size();
    EXPECT_EQ((*shown)["files"], (json{{{"bytes", md_bytes}, {"path", "SKILL.md"}}, {{"bytes", 2}, {"path", "notes/a.txt"}}}));
    EXPECT_EQ((*shown)["bytes"], md_bytes + 2);

    // The name exists as a built-in skill, but a lookup stays within the origin it was given and
    // doesn't fall back to another.
    EXPECT_EQ(skills::skills_skill_body(*rt, "p1", "personal", "brief").error().message,
              "This skill is no longer on this computer.");
    EXPECT_EQ(skills::skills_skill_body(*rt, "p1", "team", "brief").error().message, "Not a skill origin.");
    EXPECT_EQ(skills::skills_skill_body(*rt, "p1", "builtin", "Brief").error().message, "Not a skill name.");
}

TEST(SkillInstall, MakesTheRootAndReplacesACopyWhole) {
    // mkdtemp writes the chosen name over the X's, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "pellora-install-XXXXXX").string();
    fs::path root = fs::path(::mkdtemp(pattern.data())) / "projects" / "p1";
    auto first = skills::new_skill_from_template("tool", "First.");
    ASSERT_TRUE(first);
    // Only the first copy has this file. If the second install merged into the folder instead of
    // replacing it, the file would still be there.
    first->files["extra.txt"] = "old";
    ASSERT_TRUE(skills::install_skill_files(root / "skills", *first)) << "a missing root is made";

    auto second = skills::new_skill_from_template("tool", "Second.");
    ASSERT_TRUE(second);
    ASSERT_TRUE(skills::install_skill_files(root / "skills", *second));
    EXPECT_FALSE(fs::exists(root / "skills" / "tool" / "extra.txt")) << "the folder is swapped whole";
    EXPECT_NE(read(root / "skills" / "tool" / "SKILL.md").find("Second."), std::string::npos);

    // The staging folder can't take the skill's place: the earlier copy stays.
    auto failing = [](const char* from, const char* to, unsigned int flags) -> int {
        // Only moves out of a staging folder fail. Other renames go to the real function, so the
        // installer can still move an earlier copy about.
        if (fs::path(from).filename().string().starts_with(".install-")) {
            errno = EXDEV;
            return -1;
        }
        return skills::rename_with_flags(from, to, flags);
    };
    auto third = skills::new_skill_from_template("tool", "Third.");
    ASSERT_TRUE(third);
    auto failed = skills::install_skill_files(root / "skills", *third, failing);
    ASSERT_FALSE(failed);
    EXPECT_NE(read(root / "skills" / "tool" / "SKILL.md").find("Second."), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "skills"), {}), 1) << "no staging or old copy is left";

    // A file system without exchange (nor no-replace) still gets the copy
    // replaced whole, through two renames.
    auto no_exchange = [](const char* from, const char* to, unsigned int flags) -> int {
        // EINVAL is what Linux's renameat2 answers when the file system doesn't support a flag.
        if (flags != 0) {
            errno = EINVAL;
            return -1;
        }
        return skills::rename_with_flags(from, to, 0);
    };
    ASSERT_TRUE(skills::install_skill_files(root / "skills", *third, no_exchange));
    EXPECT_NE(read(root / "skills" / "tool" / "SKILL.md").find("Third."), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "skills"), {}), 1);

    // Keys of files are paths relative to the skill's folder, so this one would be written outside
    // it.
    third->files["../escape"] = "x";
    auto outside = skills::install_skill_files(root / "skills", *third);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "../escape: not a path inside the skill");
    // root is <temp>/projects/p1, so two parents up is the folder mkdtemp made.
    fs::remove_all(root.parent_path().parent_path());
}

// The folder goes to the desktop's default handler of folders; the test
// makes a recording program that handler, the way a desktop would.
TEST_F(ScopeCommands, OpeningAMissingSkillFolderMakesItAndHandsItToTheDesktop) {
    fs::path log = data / "opened.log";
    // The entry is found through XDG_DATA_HOME, which is set below to the share folder.
    // XDG_DATA_DIRS is pointed at a folder the test doesn't create, which keeps the machine's own
    // desktop entries out.
    write(data / "share" / "applications" / "record-open.desktop",
          "[Desktop Entry]\nType=Application\nName=Record\nExec=" + (data / "record.sh").string() + " %u\n");
    write(data / "record.sh", "#!/bin/sh\necho \"$1\" >> " + log.string() + "\n");
    fs::permissions(data / "record.sh", fs::perms::owner_all);
    // Makes the recording program the default for inode/directory, the MIME type of folders. This
    // file is looked up through XDG_CONFIG_HOME, so the variables have to be set before the folder
    // is opened.
    write(data / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=record-open.desktop\n");
    ::setenv("XDG_DATA_HOME", (data / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (data / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (data / "none").c_str(), 1);

    auto opened = skills::skills_open_folder_body(*rt, "p1", "personal", std::string("fresh"));
    ASSERT_TRUE(opened) << opened.error().message;
    fs::path folder = personal() / "skills" / "fresh";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    // The shell makes the file before it writes the line: wait for the line.
    for (int i = 0; i < 400 && !read(log).ends_with('\n'); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The handler runs on its own after the command has returned, so the loop above polls for up
    // to 400 × 50 ms, or 20 seconds.
    EXPECT_EQ(read(log), folder.string() + "\n") << "the desktop hands a local folder to its program as a path";

    EXPECT_EQ(skills::skills_open_folder_body(*rt, "p1", "personal", std::string("No")).error().message,
              "Not a skill name.");
    // Without a skill name the command opens the scope's own folder, here the project's shared
    // files.
    ASSERT_TRUE(skills::skills_open_folder_body(*rt, "p1", "shared", std::nullopt));
    EXPECT_TRUE(fs::is_directory(project() / "shared"));
}
