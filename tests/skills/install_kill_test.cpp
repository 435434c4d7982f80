// A skill install and a configuration import killed (SIGKILL) at moments
// spread over their whole run, in a real child process: after the next
// start's settling every skill folder is one version whole, and no staging
// folder or old copy is left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures/answering_dialogs.hpp"
#include "skills/import_commands.hpp"
#include "skills/new_skill.hpp"
#include "skills/skill_install.hpp"
#include "skills/zip_writer.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::skills {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Files = std::map<std::string, std::string>;

// Enough files that a kill can land in the middle of writing them.
Files version_files(const std::string& skill, char version) {
    Files files{{"SKILL.md", fmt::format("---\ndescription: {} version {}.\n---\nSteps.\n", skill, version)}};
    for (int i = 0; i < 16; ++i) files[fmt::format("notes/part-{:02}.txt", i)] = std::string(16 * 1024, version);
    return files;
}

// The folder's files, by their path inside it.
Files read_folder(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = testing::read_file(entry.path());
    return files;
}

std::vector<std::string> cut_install_names(const fs::path& skills_dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(skills_dir)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(".install-") || name.starts_with(".old-")) names.push_back(name);
    }
    return names;
}

// Runs `work` in a child: once to the end, to learn how long it takes, then
// twenty times killed at moments spread over that time, each followed by
// `after_kill` (the round's number).
void killed_rounds(const std::function<void(int round)>& work, const std::function<void(int round)>& after_kill) {
    auto run_child = [&](int round, std::optional<Clock::duration> kill_after) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            work(round);
            ::_exit(0);
        }
        if (kill_after) {
            std::this_thread::sleep_for(*kill_after);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    };
    const auto began = Clock::now();
    run_child(0, std::nullopt);
    const auto whole = Clock::now() - began;
    for (int round = 1; round <= 20; ++round) {
        run_child(round, whole * round / 21);
        after_kill(round);
    }
}

TEST(KilledInstall, LeavesTheOldOrTheNewSkillWholeAndNoLitter) {
    testing::TempDir dir;
    const fs::path skills_dir = dir.path() / "agent" / "skills";
    auto ready = [](char version) {
        auto skill = new_skill_from_template("tool", "A tool.");
        EXPECT_TRUE(skill);
        skill->files = version_files("tool", version);
        return *skill;
    };
    const ReadySkill versions[] = {ready('a'), ready('b')};
    ASSERT_TRUE(install_skill_files(skills_dir, versions[0]));

    killed_rounds([&](int round) { (void)install_skill_files(skills_dir, versions[round % 2]); },
                  [&](int round) {
                      settle_cut_installs(skills_dir);
                      EXPECT_EQ(cut_install_names(skills_dir), std::vector<std::string>{}) << round;
                      Files now = read_folder(skills_dir / "tool");
                      EXPECT_TRUE(now == versions[0].files || now == versions[1].files) << "round " << round;
                  });
}

TEST(KilledImport, LeavesEverySkillOneVersionWholeAndNoLitter) {
    testing::TerminalWorld world;
    auto dialogs = std::make_shared<AnsweringDialogs>();
    world.rt->dialogs = dialogs;
    const fs::path skills_dir = world.data / "projects" / "p1" / "skills";
    const std::vector<std::string> names = {"brief", "post", "review"};
    auto archive = [&](char version) {
        std::vector<ZipEntry> entries = {
            {"pellora-config.json",
             R"({"exportedAt": 7, "format": "pellora-agent-config", "kind": "project", "version": 1})"}};
        for (const auto& name : names)
            for (const auto& [path, bytes] : version_files(name, version)) entries.push_back({"skills/" + name + "/" + path, bytes});
        auto zip = write_zip(entries);
        EXPECT_TRUE(zip) << zip.error();
        fs::path file = world.dir.path() / fmt::format("config-{}.zip", version);
        testing::write_file(file, *zip);
        return file;
    };
    const fs::path zips[] = {archive('a'), archive('b')};
    // Picked and applied as the window would; in the child, a failure just
    // ends it, and the round's checks tell.
    auto import = [&](int round) {
        dialogs->answers.push_back(zips[round % 2]);
        auto picked = skills_import_pick_body(*world.rt);
        if (!picked || !picked->contains("token")) return false;
        return static_cast<bool>(skills_import_apply_body(*world.rt, (*picked)["token"].get<std::string>(), "p1", "project"));
    };
    ASSERT_TRUE(import(0));

    killed_rounds([&](int round) { (void)import(round); },
                  [&](int round) {
                      settle_cut_installs(skills_dir);
                      EXPECT_EQ(cut_install_names(skills_dir), std::vector<std::string>{}) << round;
                      for (const auto& name : names) {
                          Files now = read_folder(skills_dir / name);
                          EXPECT_TRUE(now == version_files(name, 'a') || now == version_files(name, 'b'))
                              << name << " round " << round;
                      }
                  });
}

}  // namespace
}  // namespace pellora::skills
