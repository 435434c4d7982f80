// What an agent's shell command starts ends with the command, whatever way
// it leaves: in the background, in a session of its own, with an emptied
// environment, double-forked with its descriptors closed, or on another
// terminal; as the command's shell ends and when it is stopped, in the
// isolation this machine (or the tests' hook) gives.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/processes/pty.hpp"
#include "process_escapes.hpp"
#include "tools/command_runner.hpp"

namespace pellora::agent {
namespace {

using pellora::testing::escapes;
using pellora::testing::escapes_left;
using pellora::testing::eventually;
using pellora::testing::sleepers;
namespace fs = std::filesystem;

TEST(CommandRuns, WhatACommandLeftEndsAsItsShellEndsAndWhenItIsStopped) {
    char pattern[] = "/tmp/pellora-command-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    // Another tab's terminal, which the last escape takes as its input.
    auto other = platform::Pty::spawn({.program = "/bin/sleep", .args = {"600"}, .env = {}, .cwd = "/"});
    ASSERT_TRUE(other.has_value());
    const std::string terminal = fs::read_symlink("/proc/" + std::to_string((*other)->pid()) + "/fd/0");
    const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};

    {
        SCOPED_TRACE("the shell ends");
        std::atomic<bool> stop{false};
        CommandEnd end = run_shell_command("/bin/bash", escapes("7201.5", terminal) + "; echo started", folder, env,
                                           std::nullopt, stop, nullptr);
        EXPECT_EQ(end.exit_code, 0) << end.output << end.error;
        EXPECT_NE(end.output.find("started"), std::string::npos) << end.output;
        EXPECT_TRUE(eventually([] { return sleepers("7201.5").empty(); })) << sleepers("7201.5").size() << " left";
    }
    {
        SCOPED_TRACE("it is stopped");
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            if (eventually([] { return sleepers("7202.5").size() == escapes_left; })) stop.store(true);
        });
        CommandEnd end = run_shell_command("/bin/bash", escapes("7202.5", terminal) + "; trap '' HUP TERM; sleep 600",
                                           folder, env, std::nullopt, stop, nullptr);
        stopper.join();
        EXPECT_TRUE(end.stopped) << end.output << end.error;
        EXPECT_TRUE(eventually([] { return sleepers("7202.5").empty(); })) << sleepers("7202.5").size() << " left";
    }
    ::kill((*other)->pid(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return (*other)->try_wait().has_value(); }));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace pellora::agent
