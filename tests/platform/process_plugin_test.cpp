/*
 * Checks that a restart does the exit work and replaces the process with the program, and that a
 * failed one leaves the process as it was. A successful restart doesn't return, so it runs in a
 * forked child and is judged by the files left behind.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/plugins/app_plugin.hpp"
#include "platform/plugins/process_plugin.hpp"
#include "plugin_test_support.hpp"

using namespace pellora::platform;
using namespace pellora::testing;

TEST(ProcessPlugin, RestartRunsTheExitWorkThenExecutesTheProgramWithoutItsLinks) {
    TempDir dir;
    std::string script = (dir.path / "app.sh").string();
    write_file(script, "#!/bin/sh\necho \"$0 $*\" > \"$(dirname \"$0\")/restarted\"\n");
    chmod(script.c_str(), 0755);

    pid_t child = fork();
    if (child == 0) {
        ProcessPlugin process(script, {"--automation", "pellora://auth/callback?x=1"},
                              [&] { write_file(dir.path / "exit-work", "done"); });
        // Tells the ways of failing apart: 3 if the plug-in answers, 4 if the call returns without
        // an answer. The script's own end gives 0.
        process.call("restart", nlohmann::json::object(), [](PluginAnswer) { _exit(3); });
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir.path / "exit-work"), "done");
    EXPECT_EQ(read_file(dir.path / "restarted"), script + " --automation\n");
}

TEST(ProcessPlugin, AMissingProgramIsReportedAndNothingElseHappens) {
    TempDir dir;
    bool exit_work = false;
    ProcessPlugin process(dir.path / "gone", {}, [&] { exit_work = true; });
    auto failed = call_plugin(process, "restart");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("Cannot restart"), std::string::npos);
    EXPECT_FALSE(exit_work);
    EXPECT_FALSE(call_plugin(process, "exit"));
}

TEST(AppPlugin, AnswersTheBuildsVersion) {
    AppPlugin app;
    EXPECT_EQ(expect_value(call_plugin(app, "version")), "0.1.241");
}
