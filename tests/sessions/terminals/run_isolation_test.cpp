// Which isolation a run of each agent kind gets: the person's own shell tab
// never a user namespace, where set-user-id programs gain nothing.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "sessions/terminals/run_isolation.hpp"

namespace pellora::sessions {
namespace {

using platform::RunIsolation;

TEST(RunIsolationFor, ThePersonsShellTabKeepsSetUserIdProgramsAndAgentsGetWhatTheMachineOffers) {
    // Short of a user namespace: a cgroup, where this machine delegates one.
    const RunIsolation keeping = platform::can_isolate(RunIsolation::cgroup) ? RunIsolation::cgroup : RunIsolation::none;
    struct Row {
        const char* machine;  // as the test hook gives it
        const char* kind;
        RunIsolation expected;
    } rows[] = {
        {"user", "terminal", keeping},
        {"user", "claude", RunIsolation::user_namespace},
        {"user", "pellora", RunIsolation::user_namespace},
        {"pid", "terminal", RunIsolation::pid_namespace},
        {"pid", "codex", RunIsolation::pid_namespace},
        {"none", "terminal", RunIsolation::none},
        {"none", "gemini", RunIsolation::none},
        {"cgroup", "terminal", RunIsolation::cgroup},
        {"cgroup", "claude", RunIsolation::cgroup},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.machine) + " " + row.kind);
        ::setenv("PELLORA_RUN_ISOLATION", row.machine, 1);
        EXPECT_EQ(run_isolation_for(row.kind), row.expected);
    }
    ::unsetenv("PELLORA_RUN_ISOLATION");
}

}  // namespace
}  // namespace pellora::sessions
