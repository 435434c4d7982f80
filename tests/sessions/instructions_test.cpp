/*
 * Checks what a refresh writes into a session folder: copies of the skills under .claude and
 * .agents, the record of copied names in skills.json, and the instruction text in AGENTS.md and
 * CLAUDE.md. The fixture lays out built-in, personal and project skill folders in a temporary
 * directory, and each test fills some of them, refreshes and reads the results. Several tests
 * refresh twice, since what happens to an old copy depends on what the earlier refresh left
 * behind. The last test checks the text template by itself, without any folders.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sessions/instructions.hpp"
#include "sessions/session_runtime.hpp"

using namespace pellora::sessions;
using pellora::testing::read_file;
using pellora::testing::TempDir;
using pellora::testing::write_file;
namespace fs = std::filesystem;

namespace {

class Copies : public ::testing::Test {
protected:
    Copies() {
        fs::create_directories(session / ".pellora");
        // Made even when a test puts nothing in it, because a missing built-in root counts as an
        // incomplete scan and changes the outcome.
        fs::create_directories(builtin);
        meta.id = "s00000000000a";
        meta.project_id = "p1";
        meta.project_name = "Stored Name";
    }

    // The extra text goes inside the front matter, before the closing dashes, so it must be whole
    // lines ending in a newline.
    void skill(const fs::path& skills_folder, std::string name, std::string description, std::string extra = "") {
        write_file(skills_folder / name / "SKILL.md",
                   "---\nname: " + name + "\ndescription: " + description + "\n" + extra + "---\n\nSteps.\n");
    }

    pellora::skills::SkillRoots roots() const { return pellora::skills::skill_roots(data.path(), builtin, "p1"); }

    std::string refresh(const ProjectInfo& project = {"p1", "Acme", "", "", "", ""}) {
        auto done = refresh_session_instructions(session, meta, project, roots());
        EXPECT_TRUE(done);
        return read_file(session / "AGENTS.md");
    }

    TempDir data;
    fs::path session = data.path() / "sessions" / "s00000000000a";
    fs::path builtin = data.path() / "builtin";
    fs::path personal = data.path() / "agent" / "skills";
    fs::path project_skills = data.path() / "projects" / "p1" / "skills";
    SessionMeta meta;
};

// Keeps the nanoseconds, so a rewrite within the same second still shows as a change.
struct timespec mtime_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtim;
}

}  // namespace

TEST_F(Copies, SkillsAreMirroredIntoBothFoldersAndStaleOnesRemoved) {
    skill(builtin, "write-post", "Writes a post.");
    skill(builtin, "old-one", "Goes away.");
    write_file(builtin / "write-post" / "notes" / "tips.md", "tip");
    fs::create_symlink("/etc/passwd", builtin / "write-post" / "link");
    std::string text = refresh();
    EXPECT_NE(text.find("- `write-post` (`.claude/skills/write-post/SKILL.md`): Writes a post."), std::string::npos);
    EXPECT_EQ(read_file(session / ".pellora" / "skills.json"), R"(["old-one","write-post"])");
    for (const char* target : {".claude/skills", ".agents/skills"}) {
        EXPECT_EQ(read_file(session / target / "write-post" / "notes" / "tips.md"), "tip");
        EXPECT_FALSE(fs::exists(fs::symlink_status(session / target / "write-post" / "link"))) << "links are not copied";
    }

    fs::path copy = session / ".claude/skills/write-post/SKILL.md";
    auto before = mtime_of(copy);
    fs::remove_all(builtin / "old-one");
    // This file has no counterpart in the source skill. The second refresh must delete it while
    // leaving the timestamp of the matching SKILL.md alone, so copies are compared file by file
    // instead of being replaced whole.
    write_file(session / ".agents/skills/write-post/stray.txt", "agent wrote this");
    refresh();
    auto after = mtime_of(copy);
    EXPECT_EQ(before.tv_sec, after.tv_sec);
    EXPECT_EQ(before.tv_nsec, after.tv_nsec) << "an unchanged file is not rewritten";
    for (const char* target : {".claude/skills", ".agents/skills"})
        EXPECT_FALSE(fs::exists(session / target / "old-one")) << target;
    EXPECT_FALSE(fs::exists(session / ".agents/skills/write-post/stray.txt"));
    EXPECT_EQ(read_file(session / ".pellora" / "skills.json"), R"(["write-post"])");
}

TEST_F(Copies, PrecedenceOffListAndNotesOfThePersonsSkills) {
    skill(builtin, "brief", "Built-in brief.");
    skill(personal, "brief", "Personal brief.");
    // This front matter line is what adds "Use it only when the person asks for it by name." to
    // the skill's entry.
    skill(project_skills, "plan", "Plans.", "disable-model-invocation: true\n");
    skill(builtin, "muted", "Turned off.");
    write_file(data.path() / "projects" / "p1" / "config.json", R"({"skills":{"off":["muted"]}})");
    std::string text = refresh();
    EXPECT_NE(text.find("- `brief` (`.claude/skills/brief/SKILL.md`): Personal brief. *(the person's skill for all "
                        "their projects; it replaces pellora's skill of that name)*"),
              std::string::npos);
    EXPECT_NE(text.find("Plans. Use it only when the person asks for it by name. *(the person's skill for this project)*"),
              std::string::npos);
    EXPECT_NE(text.find("Some are the person's own"), std::string::npos);
    EXPECT_FALSE(fs::exists(session / ".claude/skills/muted"));
    EXPECT_EQ(read_file(session / ".claude/skills/brief/SKILL.md").find("Built-in"), std::string::npos);
}

// A skill missing from a root that still exists was deleted, so its copy goes, as with old-one
// above. When the root itself is missing, the absence proves nothing, and both the copy and its
// name in skills.json stay.
TEST_F(Copies, AnIncompleteScanRemovesNoOldCopy) {
    skill(builtin, "kept", "Kept.");
    refresh();
    fs::remove_all(builtin / "kept");
    fs::remove_all(builtin);  // the built-in root is gone: the scan is incomplete
    std::string text = refresh();
    EXPECT_TRUE(fs::exists(session / ".claude/skills/kept/SKILL.md"));
    EXPECT_EQ(read_file(session / ".pellora" / "skills.json"), R"(["kept"])") << "the lingering copy stays recorded";
    EXPECT_NE(text.find("pellora could not copy its skills into this folder this time."), std::string::npos);
}

TEST_F(Copies, ALinkedClaudeFolderIsLeftAloneAndAgentsFolderUsed) {
    skill(builtin, "one", "One.");
    TempDir elsewhere;
    fs::create_symlink(elsewhere.path(), session / ".claude");
    std::string text = refresh();
    // Nothing was written through the link. The text must then name the .agents copy, since a
    // .claude path would point at a skill that isn't there.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_NE(text.find("- `one` (`.agents/skills/one/SKILL.md`): One."), std::string::npos);
}

TEST_F(Copies, PlaceholdersAreFilledOnceAndNotRescanned) {
    // The blank name tests the fallback to the name in the session's record. The description holds
    // text that looks like placeholders and must come out unchanged, and the line break in the
    // voice must become a space so that it stays one list item.
    ProjectInfo project{"p1", "  ", "Makes {SKILLS} and {BRAND}", "", "Line\none", "https://acme.test"};
    // The limit is 8000 characters and the trailing line end doesn't count: these 8002 bytes pass
    // without a cut note, while the 8001 below get one that names the full file.
    write_file(data.path() / "agent" / "AGENTS.md", std::string(8000, 'x') + "\r\n");
    write_file(data.path() / "projects" / "p1" / "AGENTS.md", std::string(8001, 'y'));
    std::string text = refresh(project);
    EXPECT_NE(text.find("**Stored Name**"), std::string::npos) << "a blank name falls back to the stored one";
    EXPECT_NE(text.find("- **Description:** Makes {SKILLS} and {BRAND}\n- **Voice:** Line one\n- **Website:** https://acme.test"),
              std::string::npos);
    EXPECT_NE(text.find("### For all their projects\n\n" + std::string(8000, 'x') + "\n\n### For this project"),
              std::string::npos);
    EXPECT_NE(text.find(std::string(8000, 'y') + "\n\n*Cut for length. The rest is in `" +
                        (data.path() / "projects" / "p1" / "AGENTS.md").string() + "`.*"),
              std::string::npos);
    // Nothing in the test makes this folder, so the refresh created it before naming it in the
    // text.
    EXPECT_TRUE(fs::is_directory(data.path() / "projects" / "p1" / "shared"));
    EXPECT_NE(text.find((data.path() / "projects" / "p1" / "shared").string()), std::string::npos);
    EXPECT_EQ(text.find("{PROJECT"), std::string::npos);
    EXPECT_TRUE(text.starts_with("# pellora session\n\n<!-- Written by pellora each time this session opens; edits here are replaced. -->"));
    EXPECT_EQ(text, read_file(session / "CLAUDE.md"));
}

TEST(InstructionsTemplate, EachPlaceholderOccursOnce) {
    std::string filled = fill_instructions_template("<P>", "<I>", "<S>", "<B>", "<N>", "<H>");
    for (const char* mark : {"<P>", "<I>", "<S>", "<B>", "<N>", "<H>"}) {
        // Searching again from just past the first hit finds a second use of the same mark, which
        // would put that value into the text twice.
        auto first = filled.find(mark);
        ASSERT_NE(first, std::string::npos) << mark;
        EXPECT_EQ(filled.find(mark, first + 1), std::string::npos) << mark;
    }
    EXPECT_TRUE(filled.ends_with("## Skills\n\n<S>"));
    // These two values meet with nothing between them, so any spacing has to come with the values.
    EXPECT_NE(filled.find("<B><N>"), std::string::npos);
}
