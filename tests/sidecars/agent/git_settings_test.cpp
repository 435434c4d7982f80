// git's settings for the agent's commands: a command the allowlist let
// through runs with submodules ignored, so git starts no other git in a
// repository a gitlink of the index leads to (whose own settings, a filter
// among them, would hold there); a command the person approved keeps git's
// own behaviour.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tools/command_runner.hpp"

namespace pellora::agent {
namespace {

namespace fs = std::filesystem;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class GitSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellora-git-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        const std::string commit = "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm";
        // A repository with a gitlink written into its index, no .gitmodules,
        // to a repository inside it whose filter leaves a mark.
        std::string repository = (m_root / "repository").string();
        run("git init -q -b main '" + repository + "' && cd '" + repository + "' && echo a > a.txt && git add -A && " +
            commit + " one && git init -q -b main inner && cd inner && echo x > x.txt && echo '*.txt filter=mark' > " +
            ".gitattributes && git add -A && " + commit + " inner && git config filter.mark.clean 'touch " +
            (m_root / "filter-ran").string() + "; cat' && touch -d @1000000000 x.txt && cd .. && " +
            "git update-index --add --cacheinfo 160000,$(git -C inner rev-parse HEAD),inner");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }

    CommandEnd git_status(const std::optional<ConfinementNeed>& need) {
        std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", m_root.string()}, {"LANG", "C.UTF-8"}};
        std::atomic<bool> stop{false};
        return run_shell_command("/bin/bash", "git status", m_root / "repository", env, need, stop, nullptr);
    }

    fs::path m_root;
};

TEST_F(GitSettingsTest, AnAllowlistedReaderLeavesSubmodulesAloneAndAnApprovedOneDoesnt) {
    // The allowlist's line, here one that runs unconfined within limits (as
    // beside the in-session command), so that only git's settings stop it.
    CommandEnd allowlisted = git_status(ConfinementNeed{.kernel = false});
    EXPECT_EQ(allowlisted.exit_code, 0) << allowlisted.output;
    EXPECT_FALSE(fs::exists(m_root / "filter-ran")) << "git entered the nested repository";

    CommandEnd approved = git_status(std::nullopt);
    EXPECT_EQ(approved.exit_code, 0) << approved.output;
    EXPECT_TRUE(fs::exists(m_root / "filter-ran")) << "git's own behaviour changed for an approved command";
}

}  // namespace
}  // namespace pellora::agent
