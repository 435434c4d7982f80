/*
 * Checks the commands that turn a skill off and that report a project's skill settings. The
 * fixture starts a session runtime on a temporary data folder; each test lays skills and config
 * files there, calls a body function and checks the JSON it returns. The first test also opens
 * sessions in two projects, to see which session folders a change reaches.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/session_commands.hpp"
#include "sessions/session_runtime.hpp"
#include "skills/skill_commands.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using namespace pellora;

namespace {

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class SkillCommands : public ::testing::Test {
protected:
    // The folder tree has to stand before the runtime is created, as the runtime is given its
    // paths. mkdtemp fills in the X's of pattern in place.
    SkillCommands() {
        std::string pattern = (fs::temp_directory_path() / "pellora-skillcmd-XXXXXX").string();
        data = ::mkdtemp(pattern.data());
        fs::create_directories(data / "builtin");
        rt = sessions::SessionRuntime::create({data, nullptr, data / "builtin", std::nullopt});
    }
    ~SkillCommands() override { fs::remove_all(data); }

    // The front matter leaves out the name, so the skill is known by its folder name.
    void skill(const fs::path& folder, const std::string& name, const std::string& description) {
        write(folder / name / "SKILL.md", "---\ndescription: " + description + "\n---\n");
    }

    fs::path data;
    std::shared_ptr<sessions::SessionRuntime> rt;
};

}  // namespace

TEST_F(SkillCommands, TurningASkillOffRemovesItFromOpenSessionsOfThatProjectOnly) {
    skill(data / "builtin", "post", "Posts.");
    sessions::ProjectInfo p1{"p1", "One", "", "", "", ""};
    sessions::ProjectInfo p2{"p2", "Two", "", "", "", ""};
    auto one = sessions::session_create_body(*rt, "u1", p1, "a", "https://api.test");
    auto two = sessions::session_create_body(*rt, "u1", p2, "b", "https://api.test");
    ASSERT_TRUE(one && two);
    fs::path dir1 = (*one)["dir"].get<std::string>(), dir2 = (*two)["dir"].get<std::string>();
    // Shows that the skill was there to begin with; otherwise the checks for its removal would
    // pass without proving anything.
    ASSERT_TRUE(fs::exists(dir1 / ".claude/skills/post/SKILL.md"));

    auto off = skills::skills_set_off_body(*rt, "p1", "post", true);
    ASSERT_TRUE(off);
    EXPECT_EQ((*off)["off"], json::array({"post"}));
    EXPECT_FALSE(fs::exists(dir1 / ".claude/skills/post"));
    EXPECT_FALSE(fs::exists(dir1 / ".agents/skills/post"));
    EXPECT_TRUE(fs::exists(dir2 / ".claude/skills/post/SKILL.md"));

    // The command puts its own "Couldn’t save config.json" in front of the reason that the off
    // list gives.
    auto bad = skills::skills_set_off_body(*rt, "p1", "Bad_Name", true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Couldn’t save config.json: not a skill name");
    EXPECT_EQ(skills::skills_set_off_body(*rt, "p/1", "post", true).error().message, "Not a project id.");

    auto session = *sessions::lookup_open_session(*rt, (*one)["id"].get<std::string>());
    {
        // meta is changed under meta_lock. The inner block releases the lock before the session is
        // asked about its agents.
        std::lock_guard lock(session->meta_lock);
        session->meta.agents.push_back({.id = "a1", .kind = "pellora", .name = "Agent"});
        session->meta.agents.push_back({.id = "a2", .kind = "claude", .name = "Claude"});
    }
    // The kind decides, not the id or name: "pellora" is built in and "claude" isn't. An id that
    // no agent has, such as a3, gives false.
    EXPECT_TRUE(session->is_builtin_agent("a1"));
    EXPECT_FALSE(session->is_builtin_agent("a2"));
    EXPECT_FALSE(session->is_builtin_agent("a3"));
}

TEST_F(SkillCommands, ConfigListsWinnersThenHiddenSkillsWithTheSharedFolder) {
    skill(data / "builtin", "brief", "Built-in.");
    skill(data / "agent" / "skills", "brief", "Personal.");
    // "ghost" names no skill on disk. It must still come back in the off list, so that reading the
    // config doesn't lose entries.
    write(data / "projects" / "p1" / "config.json", R"({"skills":{"off":["brief","ghost"]}})");
    write(data / "projects" / "p1" / "shared" / "bible.md", "12345");
    write(data / "projects" / "p1" / "shared" / "series" / "show" / "cast.md", "123");
    write(data / "projects" / "p1" / "shared" / "series" / "show" / "plot.md", "12");
    write(data / "agent" / "AGENTS.md", "  Be brief.  \n");

    auto config = skills::skills_config_body(*rt, "u1", "p1");
    ASSERT_TRUE(config);
    const json& c = *config;
    // Both copies of "brief" are listed: first the personal one that wins, then the built-in one
    // it hides.
    ASSERT_EQ(c["skills"].size(), 2u);
    EXPECT_EQ(c["skills"][0]["origin"], "personal");
    EXPECT_EQ(c["skills"][0]["replaces"], "builtin");
    EXPECT_EQ(c["skills"][0]["off"], true);
    EXPECT_EQ(c["skills"][1]["hidden"], true);
    EXPECT_EQ(c["off"], json::array({"brief", "ghost"}));
    EXPECT_EQ(c["configError"], nullptr);
    EXPECT_EQ(c["instructions"][0]["text"], "Be brief.");
    // Counted after trimming: "Be brief." has 9 characters, without the spaces and newline around
    // it.
    EXPECT_EQ(c["instructions"][0]["chars"], 9);
    EXPECT_EQ(c["shared"]["files"], 3);
    EXPECT_EQ(c["shared"]["top"][0]["name"], "bible.md") << "equal sizes keep name order";
    // A folder under series is reported as one row with its files added up: 3 + 2 = 5 bytes. That
    // ties with the 5 bytes of bible.md, so the name decides the order.
    EXPECT_EQ(c["shared"]["top"][1], (json{{"name", "series/show"}, {"folder", true}, {"files", 2}, {"bytes", 5}}));
    EXPECT_EQ(c["proposals"], json::array());
}
