/*
 * Checks the functions beneath the skill commands directly, with no runtime or session: parsing
 * front matter, checking and reading a skill's folder, comparing two sets of files, scanning the
 * scopes, and keeping the off list in config.json. Tests that need a disk build their own tree in
 * a TempDir, often with links, pipes or broken JSON, and also check that a refused change left the
 * disk as it was.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "skills/skill_folder.hpp"
#include "skills/skill_scopes.hpp"

using namespace pellora::skills;
namespace fs = std::filesystem;

namespace {

// Owns a fresh folder for the length of a test. The destructor also runs when an ASSERT leaves the
// test early, and remove_all deletes links without following them, so the places they point to
// stay.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "pellora-skills-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, not as an error.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Leaves out the name, so the same text is valid in a skill folder of any name.
std::string md(std::string_view description) { return "---\ndescription: " + std::string(description) + "\n---\nBody\n"; }

}  // namespace

TEST(FrontMatter, GoodBadAndHostileInputs) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> description;
    };
    // std::nullopt means the text has no front matter at all, while an empty string means it has
    // one without a description key. The opening line must be exactly "---", so a trailing space
    // or a byte-order mark before it is enough to fail. Quotes of both kinds are stripped from the
    // ends for as long as they last, which is why "say 'hi'" in double quotes also loses the
    // single quote after hi.
    const Case cases[] = {
        {"plain", "---\ndescription: Does it\n---\n", "Does it"},
        {"carriage returns", "---\r\ndescription: Does it\r\n---\r\n", "Does it"},
        {"no closing line", "---\ndescription: Does it\n", std::nullopt},
        {"space after the dashes", "--- \ndescription: x\n---\n", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF---\ndescription: x\n---\n", std::nullopt},
        {"block value folds", "---\ndescription: |\n  one\n\n  two\nname: n\n---\n", "one two"},
        {"quotes stripped greedily", "---\ndescription: \"say 'hi'\"\n---\n", "say 'hi"},
        {"first of two wins", "---\ndescription: a\ndescription: b\n---\n", "a"},
        {"capitalised key is another key", "---\nDescription: a\n---\n", std::string()},
        {"key with a digit is no key", "---\ndescription2: a\ndescription: b\n---\n", "b"},
    };
    for (const auto& c : cases) {
        auto pairs = parse_front_matter(c.text);
        if (!c.description) {
            EXPECT_FALSE(pairs) << c.what;
            continue;
        }
        ASSERT_TRUE(pairs) << c.what;
        EXPECT_EQ(front_matter_value(*pairs, "description").value_or(""), *c.description) << c.what;
    }
    auto block = parse_front_matter("---\ndescription: |\n  one\nname: n\n---\n");
    EXPECT_EQ(front_matter_value(*block, "name"), "n") << "the line that ends a block is still read";
}

// Only the first failed check is reported. The text of 262145 x's has no front matter either, but
// size is checked earlier, so "size" is the answer.
TEST(SkillCheck, RefusalsComeInOrder) {
    struct Case {
        std::string name;
        SkillFiles files;
        std::string kind;
        std::string why;
    };
    const Case cases[] = {
        {"Bad_Name", {{"SKILL.md", md("x")}}, "name", "A skill’s name is lower-case letters, digits and hyphens, up to 64."},
        {"ok", {{"other.md", "x"}}, "skill", "There’s no SKILL.md at the top of the skill’s folder."},
        {"ok", {{"SKILL.md", std::string(262145, 'x')}}, "size", "SKILL.md is over 256 KiB, so agents wouldn’t load it."},
        {"ok", {{"SKILL.md", "no front matter"}}, "skill", "SKILL.md doesn’t start with a front matter between --- lines."},
        {"ok", {{"SKILL.md", "---\nname: ok\n---\n"}}, "skill", "SKILL.md’s front matter has no description, so agents would skip it."},
        {"ok", {{"SKILL.md", "---\nname: other\ndescription: d\n---\n"}}, "name",
         "SKILL.md names it “other” but its folder is “ok”; they must match."},
    };
    for (const auto& c : cases) {
        auto got = check_skill_folder(c.name, c.files);
        ASSERT_FALSE(got) << c.why;
        EXPECT_EQ(got.error().kind, c.kind);
        EXPECT_EQ(got.error().why, c.why);
    }
    // An empty name counts as none given, so it doesn't clash with the folder name "ok".
    std::string exact = "---\nname:\ndescription: d\ndisable-model-invocation: true\n---\n";
    // Pads the file to exactly 256 KiB, the largest size still accepted.
    exact.resize(262144, ' ');
    auto ok = check_skill_folder("ok", {{"SKILL.md", exact}});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->manual);
}

TEST(SkillFolder, StrictWalkRefusesLinksPipesAndDepth) {
    TempDir dir;
    fs::path skill = dir.path() / "good";
    write(skill / "SKILL.md", md("Good."));
    write(skill / "a" / "b.txt", "b");
    auto ready = read_skill_folder(skill, "good");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->files.size(), 2u);
    EXPECT_TRUE(ready->files.contains("a/b.txt"));

    fs::create_symlink("/etc/hostname", skill / "link");
    ASSERT_EQ(::mkfifo((skill / "pipe").c_str(), 0600), 0);
    auto refused = read_skill_folder(skill, "good");
    ASSERT_FALSE(refused);
    // The walk goes on after the first refusal, so that both the link and the pipe are reported at
    // once.
    ASSERT_EQ(refused.error().size(), 2u);
    EXPECT_EQ(refused.error()[0].kind, "link");
    EXPECT_EQ(refused.error()[1].kind, "special");

    fs::path deep = dir.path() / "deep";
    write(deep / "SKILL.md", md("Deep."));
    fs::path at = deep;
    // Seventeen nested folders, one more than the limit of 16.
    for (int i = 0; i < 17; ++i) at /= "d";
    write(at / "f.txt", "x");
    auto too_deep = read_skill_folder(deep, "deep");
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error()[0].why, "Folders nest more than 16 deep.");
    // A missing folder gives an empty set here, not a refusal.
    EXPECT_TRUE(read_folder_files(dir.path() / "nothing").empty());
}

TEST(SkillFiles, CompareMarksEveryChange) {
    // The first set is the new state and the second the old one: "a" is only in the first and
    // counts as added, "d" is only in the second and counts as removed.
    auto changes = compare_skill_files({{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"b", "2"}, {"c", "x"}, {"d", "44"}});
    std::vector<std::string> kinds;
    for (const auto& c : changes) kinds.push_back(c.path + ":" + c.change);
    EXPECT_EQ(kinds, (std::vector<std::string>{"a:added", "b:same", "c:changed", "d:removed"}));
    // A removed file has no new content, so its size is that of the old text "44".
    EXPECT_EQ(changes[3].bytes, 2u);
}

TEST(SkillScan, PrecedenceSkipsAndCompleteness) {
    TempDir data;
    fs::path builtin = data.path() / "builtin";
    write(builtin / "shared" / "SKILL.md", md("Built-in."));
    write(builtin / "Upper" / "SKILL.md", md("Bad name."));
    // A folder without SKILL.md, a hidden folder and the link made below are passed over silently.
    // Only "Upper" and "nofront" are reported as skipped, each with a reason.
    write(builtin / "nomd" / "README", "not a skill");
    write(builtin / ".hidden" / "SKILL.md", md("Hidden."));
    write(data.path() / "agent" / "skills" / "shared" / "SKILL.md", md("Personal."));
    write(data.path() / "projects" / "p1" / "skills" / "shared" / "SKILL.md", md("Project."));
    write(data.path() / "projects" / "p1" / "skills" / "nofront" / "SKILL.md", "plain");
    fs::create_directory_symlink(builtin / "shared", data.path() / "projects" / "p1" / "skills" / "linked");

    auto scan = scan_skills(skill_roots(data.path(), builtin, "p1"));
    EXPECT_TRUE(scan.complete);
    // Three scopes have a skill called "shared", and just one wins: project comes before personal,
    // and personal before built-in.
    ASSERT_EQ(scan.skills.size(), 1u);
    EXPECT_EQ(scan.skills[0].description, "Project.");
    // Names the next scope in line, not the last one. Both losing copies are in shadowed, in the
    // same order of precedence.
    EXPECT_EQ(scan.skills[0].replaces, SkillOrigin::Personal);
    ASSERT_EQ(scan.shadowed.size(), 2u);
    EXPECT_EQ(scan.shadowed[0].origin, SkillOrigin::Personal);
    std::vector<std::string> skipped;
    for (const auto& s : scan.skipped) skipped.push_back(s.name + ": " + s.why);
    EXPECT_EQ(skipped, (std::vector<std::string>{"nofront: its SKILL.md has no front matter",
                                                 "Upper: its folder name isn't lower-case letters, digits and hyphens"}));

    // A root that can't be found makes the scan incomplete, so a caller can tell "no skills" from
    // "couldn't look".
    EXPECT_FALSE(scan_skills(skill_roots(data.path(), data.path() / "missing", "p1")).complete);
    EXPECT_FALSE(skill_roots(data.path(), builtin, "bad/id").project);
}

TEST(OffList, TurningOffKeepsOtherEntriesSortedAndDropsNonTexts) {
    TempDir data;
    fs::path root = data.path() / "projects" / "p1";
    write(root / "config.json", R"({"keep": {"x": 1}, "skills": {"off": ["zeta", "zeta", 7]}})");
    // Entries that aren't texts, like the 7, are left out. Duplicates are kept as they are.
    EXPECT_EQ(read_off_list(root), (std::vector<std::string>{"zeta", "zeta"}));
    auto off = set_skill_off(root, "alpha", true);
    ASSERT_TRUE(off);
    EXPECT_EQ(*off, (std::vector<std::string>{"alpha", "zeta", "zeta"}));
    std::string text = read(root / "config.json");
    // Compares the whole file: the unrelated "keep" entry survives, the list is sorted, the 7 is
    // gone, and the text is indented by two spaces and ends with a newline.
    EXPECT_EQ(text, "{\n  \"keep\": {\n    \"x\": 1\n  },\n  \"skills\": {\n    \"off\": [\n      \"alpha\",\n"
                    "      \"zeta\",\n      \"zeta\"\n    ]\n  }\n}\n");
    // Turning a skill back on takes out every entry of that name, so both "zeta" go.
    EXPECT_EQ(*set_skill_off(root, "zeta", false), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(set_skill_off(root, "Bad_Name", true).error(), "not a skill name");

    write(root / "config.json", "not json");
    EXPECT_TRUE(read_off_list(root).empty());
    // read_scope_config returns either the config or, as a string, the reason it couldn't be used.
    EXPECT_EQ(std::get<std::string>(read_scope_config(root)), "it isn’t JSON");
    EXPECT_EQ(*set_skill_off(root, "beta", true), (std::vector<std::string>{"beta"}));

    fs::path linked = data.path() / "projects" / "p2";
    fs::create_directories(data.path() / "elsewhere");
    fs::create_directory_symlink(data.path() / "elsewhere", linked);
    EXPECT_FALSE(set_skill_off(linked, "beta", true)) << "a root that is a link is refused";
    // Looks at the link's target, to be sure that nothing was written through it.
    EXPECT_FALSE(fs::exists(data.path() / "elsewhere" / "config.json"));
}

TEST(TextHead, CutsByCharactersAfterFoldingLineEnds) {
    TempDir dir;
    // The file has 8002 bytes, but its line end doesn't count towards the limit, so the 8000
    // characters fit uncut.
    write(dir.path() / "a.md", std::string(8000, 'x') + "\r\n");
    auto whole = read_text_head(dir.path() / "a.md", 8000);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->cut);
    // Over the limit even without its leading spaces, so the text comes back at exactly 8000
    // characters and marked as cut.
    write(dir.path() / "b.md", "  " + std::string(8001, 'y'));
    auto cut = read_text_head(dir.path() / "b.md", 8000);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->cut);
    EXPECT_EQ(cut->text.size(), 8000u);
    write(dir.path() / "blank.md", " \n\t");
    // Blank text and a path that is a folder both give no value, not an empty text.
    EXPECT_FALSE(read_text_head(dir.path() / "blank.md", 10));
    EXPECT_FALSE(read_text_head(dir.path(), 10));
}

TEST(SkillOff, AConfigThatIsNoObjectIsKeptBesideItBeforeItIsReplaced) {
    struct Case {
        const char* what;
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        {"not JSON", "{ broken", true},
        {"an array", "[\"a\"]", true},
        {"an object", R"({"theme":"dark"})", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write(dir.path() / "config.json", c.text);
        // Capturing starts just before the call, so that said holds only what this change printed:
        // one line when a copy was kept.
        testing::internal::CaptureStderr();
        auto list = set_skill_off(dir.path(), "post", true);
        std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(list) << c.what;
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("config.json.invalid-")) copies.push_back(entry.path());
        // A config that is an object can be edited in place, so no copy is made. Anything else
        // would lose its content when replaced, so it is kept byte for byte under a new name.
        ASSERT_EQ(copies.size(), c.kept ? 1u : 0u) << c.what;
        if (c.kept) {
            EXPECT_EQ(read(copies[0]), c.text) << c.what;
            EXPECT_TRUE(said.starts_with("pellora: ")) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        auto now = nlohmann::json::parse(read(dir.path() / "config.json"));
        EXPECT_EQ(now["skills"]["off"], nlohmann::json::array({"post"})) << c.what;
    }
}

TEST(SkillOff, AConfigThatCantBeCopiedStopsTheChange) {
    TempDir dir;
    // Reading /proc/self/mem from its start fails, like a file on a dying disk.
    fs::create_symlink("/proc/self/mem", dir.path() / "config.json");
    // Without a copy, replacing the config would lose its content for good, so the whole change
    // has to fail.
    auto list = set_skill_off(dir.path(), "post", true);
    ASSERT_FALSE(list);
    // is_symlink looks at the link itself. A new file moved over config.json would have taken the
    // link's place.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "config.json")) << "nothing was replaced";
}
