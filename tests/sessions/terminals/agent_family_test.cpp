// What an agent leaves behind, in a process that adopts orphans as the app
// does: children in the background, in sessions of their own, double-forked,
// with an emptied environment, and one that forks again when it gets TERM.
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/processes/child_reaper.hpp"
#include "platform/processes/process_table.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;
using testing::TerminalWorld;
using testing::wait_until;
namespace fs = std::filesystem;

// fake-agent in mode leave: five children left, more when the forker gets TERM.
constexpr std::size_t children_left = 5;

class AgentFamily : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::adopt_orphans());
        ::setenv("FAKE_AGENT_MODE", "leave", 1);
    }

    // Starts a fake agent that leaves its children and, with `stay`, keeps
    // running (ignoring TERM) until it is killed; answers its id once every
    // child has been started.
    std::string start(const std::string& log, bool stay) {
        ::setenv("FAKE_AGENT_LOG", (world.dir.path() / log).c_str(), 1);
        ::setenv("FAKE_AGENT_STAY", stay ? "1" : "0", 1);
        auto answer = agent_start_body(*world.rt, world.session->id, *decode_start_agent({{"kind", "codex"}}));
        EXPECT_TRUE(answer) << answer.error().message;
        EXPECT_TRUE(wait_until([&] { return left(log).size() >= children_left; }, 10s)) << left(log).size();
        return answer ? (*answer)["id"].get<std::string>() : std::string();
    }

    std::vector<pid_t> left(const std::string& log) {
        std::vector<pid_t> pids;
        std::istringstream in(testing::read_file(world.dir.path() / log / "left"));
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        return pids;
    }

    std::shared_ptr<LiveAgent> live(const std::string& id) { return lookup_running_agent(*world.session, id).value(); }

    std::optional<ExitInfo> last_exit(const std::string& id) {
        std::lock_guard lock(world.session->meta_lock);
        for (const auto& a : world.session->meta.agents)
            if (a.id == id) return a.last_exit;
        return std::nullopt;
    }

    // Running, not an ended zombie.
    static bool runs(pid_t pid) {
        auto entry = platform::read_process(pid);
        return entry && entry->state != 'Z';
    }

    // Every pid has ended and has been waited for (none is left a zombie).
    static bool all_gone(const std::vector<pid_t>& pids) {
        return std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return platform::read_process(pid).has_value(); });
    }

    TerminalWorld world;
};

TEST_F(AgentFamily, WhatAnAgentLeftIsStoppedOnceItEndsByItself) {
    const std::string id = start("log", false);
    ASSERT_TRUE(wait_until([&] { return last_exit(id).has_value(); }, 10s));
    EXPECT_EQ(last_exit(id)->code, 0u);
    EXPECT_FALSE(last_exit(id)->by_app);
    ASSERT_TRUE(wait_until([&] { return live(id)->family_stopped.load(); }, 10s));
    EXPECT_GT(left("log").size(), children_left) << "the forker forked again on TERM";
    EXPECT_TRUE(wait_until([&] { return all_gone(left("log")); }, 5s));
}

TEST_F(AgentFamily, AStopEndsTheAgentThatIgnoresTermAndEverythingItStarted) {
    const std::string id = start("log", true);
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, id));
    ASSERT_TRUE(wait_until([&] { return last_exit(id).has_value(); }, 10s));
    EXPECT_TRUE(last_exit(id)->by_app);
    EXPECT_FALSE(last_exit(id)->code) << "killed, not exited";
    ASSERT_TRUE(wait_until([&] { return live(id)->family_stopped.load(); }, 10s));
    EXPECT_GT(left("log").size(), children_left) << "the forker forked again on TERM";
    EXPECT_TRUE(wait_until([&] { return all_gone(left("log")); }, 5s));
}

TEST_F(AgentFamily, AnotherRunningAgentKeepsWhatItStarted) {
    const std::string first = start("first", true);
    const std::string second = start("second", true);
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, first));
    ASSERT_TRUE(wait_until([&] { return live(first)->family_stopped.load(); }, 10s));
    EXPECT_TRUE(wait_until([&] { return all_gone(left("first")); }, 5s));
    for (pid_t pid : left("second")) EXPECT_TRUE(runs(pid)) << pid;
    EXPECT_TRUE(agent_is_live(*world.session, second));

    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, second));
    ASSERT_TRUE(wait_until([&] { return live(second)->family_stopped.load(); }, 10s));
    EXPECT_TRUE(wait_until([&] { return all_gone(left("second")); }, 5s));
}

}  // namespace
}  // namespace pellora::sessions
