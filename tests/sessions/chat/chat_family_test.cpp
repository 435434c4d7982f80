// What the built-in agent's commands leave behind, in a process that adopts
// orphans as the app does: children in the background, in sessions of their
// own, double-forked, with an emptied environment and deaf to TERM. None of
// them outlives the agent, however it ends.
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "chat_fixture.hpp"
#include "platform/processes/child_reaper.hpp"
#include "platform/processes/process_table.hpp"
#include "sessions/chat/chat_process.hpp"
#include "sessions/session_close.hpp"

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;
using testing::ChatWorld;
using testing::wait_until;

// Says ready once it has left five processes (their pids in `left`), then
// reads commands; on "shutdown" it exits, unless its mode is "deaf"; in mode
// "leave" it exits at once by itself.
std::string escaping_agent(const std::filesystem::path& left, std::string_view mode) {
    return "#!/bin/bash\n"
           "[ \"$1\" = catalog ] && { echo '{\"t\":\"catalog\",\"providers\":[]}'; exit 0; }\n"
           "left='" + left.string() + "'\n"
           "trap '' HUP\n"
           "exec 2>/dev/null\n"
           "sleep 1000 </dev/null >/dev/null & echo $! >> \"$left\"\n"
           "setsid sleep 1000 </dev/null >/dev/null & echo $! >> \"$left\"\n"
           "( sleep 1000 </dev/null >/dev/null & echo $! >> \"$left\" )\n"
           "( env -i setsid sleep 1000 </dev/null >/dev/null & echo $! >> \"$left\" )\n"
           "bash -c 'trap \"\" TERM; echo $$ >> \"$1\"; exec sleep 1000' deaf \"$left\" </dev/null >/dev/null &\n"
           "until (( $(wc -l < \"$left\") >= 5 )); do sleep 0.01; done\n"
           "echo '{\"t\":\"ready\"}'\n"
           "mode='" + std::string(mode) + "'\n"
           "[ \"$mode\" = leave ] && exit 0\n"
           "while IFS= read -r line; do\n"
           "  case $line in *'\"op\":\"shutdown\"'*) [ \"$mode\" = deaf ] || exit 0 ;; esac\n"
           "done\n";
}

class ChatFamily : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::adopt_orphans()); }

    // Starts the agent in the given mode and answers once it has left its
    // five processes.
    void start(std::string_view mode) {
        testing::write_file(world.agent.wrapper(), escaping_agent(left_file(), mode));
        ::chmod(world.agent.wrapper().c_str(), 0755);
        ASSERT_TRUE(ensure_chat_agent(world.chat()));
        ASSERT_TRUE(wait_until([&] { return left().size() >= 5; }, 10s)) << left().size();
    }

    std::filesystem::path left_file() const { return world.terminals.dir.path() / "left"; }

    std::vector<pid_t> left() const {
        std::vector<pid_t> pids;
        std::istringstream in(testing::read_file(left_file()));
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        return pids;
    }

    // Every process it left still runs (none is an ended zombie).
    bool all_run() const {
        auto pids = left();
        return std::all_of(pids.begin(), pids.end(), [](pid_t pid) {
            auto entry = platform::read_process(pid);
            return entry && entry->state != 'Z';
        });
    }
    bool none_runs() const {
        auto pids = left();
        return std::none_of(pids.begin(), pids.end(), [](pid_t pid) {
            auto entry = platform::read_process(pid);
            return entry && entry->state != 'Z';
        });
    }

    ChatWorld world;
};

TEST_F(ChatFamily, AStopEndsEverythingTheAgentStartedWhetherItLeavesOrIsKilled) {
    for (std::string_view mode : {"exits", "deaf"}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(left_file());
        start(mode);
        ASSERT_TRUE(wait_until([&] { return world.state() == "idle"; }, 10s));
        EXPECT_TRUE(all_run());
        (void)stop_chat_agent(*world.chat());
        EXPECT_TRUE(wait_until([&] { return none_runs(); }, 10s));
    }
}

TEST_F(ChatFamily, WhatAnAgentLeftIsEndedOnceItExitsByItself) {
    start("leave");
    ASSERT_TRUE(wait_until([&] { return world.state() == "interrupted"; }, 10s));
    EXPECT_TRUE(wait_until([&] { return none_runs(); }, 10s));
}

TEST_F(ChatFamily, ClosingTheSessionEndsEverythingTheAgentStarted) {
    start("exits");
    close_open_session(*world.session(), SessionState::Closed);
    EXPECT_TRUE(wait_until([&] { return none_runs(); }, 10s));
}

TEST_F(ChatFamily, NothingTheAgentStartedRunsOnceTheAppsExitHasClosedEverything) {
    start("deaf");
    close_sessions_at_exit(*world.rt());
    EXPECT_TRUE(none_runs()) << "the exit waits for the family's stop";
}

}  // namespace
}  // namespace pellora::sessions
