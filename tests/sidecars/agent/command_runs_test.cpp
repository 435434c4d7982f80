// What an agent's shell command starts ends with the command, whatever way
// it leaves: in the background, in a session of its own, with an emptied
// environment, double-forked with its descriptors closed, or on another
// terminal; as the command's shell ends and when it is stopped, in the
// isolation this machine (or the tests' hook) gives.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "held_read.hpp"
#include "init_holders.hpp"
#include "leftovers.hpp"
#include "platform/processes/isolated_run.hpp"
#include "platform/processes/mount_table.hpp"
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
using namespace std::chrono_literals;

// A folder of the test's own, gone with it.
struct CommandFolder {
    fs::path path;
    CommandFolder() {
        char pattern[] = "/tmp/pellora-command-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~CommandFolder() { fs::remove_all(path); }
};

const std::map<std::string, std::string> command_env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};

std::string own_id() { return std::to_string(::getpid()); }

// The cgroups this test program's commands made that are still there.
std::vector<fs::path> own_run_cgroups() {
    std::vector<fs::path> left;
    auto own = platform::own_cgroup_folder();
    std::error_code error;
    if (own)
        for (const auto& entry : fs::directory_iterator(*own, error))
            if (entry.path().filename().string().starts_with("pellora-run-" + own_id() + "-")) left.push_back(entry.path());
    return left;
}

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

// However a process of a command holds the command's init (stops or
// traces it, moves it into the command's cgroup, kills it once out of that
// cgroup, or leaves a cgroup below the command's), the command ends whole as
// its shell ends, when it is stopped and when the agent ends, and the tool
// call returns.
TEST(CommandRuns, NoWayOfHoldingItsInitKeepsACommandFromItsEnd) {
    CommandFolder folder;
    const bool cgroup = platform::run_isolation() == platform::RunIsolation::cgroup;
    struct Case {
        std::string tag;
        std::string what;
        std::atomic<bool> stop{false};
        std::optional<CommandEnd> end;
    };
    const char* ends[] = {"its shell ends", "it is stopped", "the agent ends"};
    std::vector<std::unique_ptr<Case>> cases;
    std::vector<std::thread> running;
    int number = 0;
    auto start = [&](const testing::InitHolder& way, int end) {
        auto each = std::make_unique<Case>();
        each->tag = "command-hold-" + own_id() + "-" + std::to_string(++number);
        each->what = std::string(way.name) + ", when " + ends[end];
        const std::string line = testing::find_init_and_cgroup + way.command(each->tag) + " until [ -e " +
                                 testing::held_file(each->tag) + " ]; do sleep 0.05; done; " + (end == 0 ? "echo held" : "sleep 600");
        running.emplace_back([&folder, line, raw = each.get()] {
            raw->end = run_shell_command("/bin/bash", line, folder.path, command_env, std::nullopt, raw->stop, nullptr);
        });
        cases.push_back(std::move(each));
    };
    // The agent's end ends every command it runs: those cases come last, alone.
    for (int end : {0, 1})
        for (const auto& way : testing::init_holders)
            if (!way.cgroup_only || cgroup) start(way, end);
    for (auto& each : cases)
        if (each->what.ends_with("stopped")) {
            EXPECT_TRUE(eventually([&] { return fs::exists(folder.path / testing::held_file(each->tag)); })) << each->what;
            each->stop.store(true);
        }
    for (auto& thread : running) thread.join();
    running.clear();
    const std::size_t before_agent_end = cases.size();
    for (const auto& way : testing::init_holders)
        if (!way.cgroup_only || cgroup) start(way, 2);
    for (std::size_t i = before_agent_end; i < cases.size(); ++i)
        EXPECT_TRUE(eventually([&] { return fs::exists(folder.path / testing::held_file(cases[i]->tag)); })) << cases[i]->what;
    kill_running_commands();
    for (auto& thread : running) thread.join();

    std::vector<std::string> tags;
    for (const auto& each : cases) {
        EXPECT_TRUE(each->end.has_value()) << each->what;
        tags.push_back(each->tag);
    }
    auto left = testing::leftovers_over(tags);
    for (const auto& each : cases) EXPECT_EQ(left[each->tag], 0u) << each->what << ": outlived the command";
}

// A process of a command that the kernel holds for good (a read that never
// returns, then a KILL) keeps neither the command's stop nor the agent's
// end waiting: the process is named on the error output, which the app's
// log takes in; let go, it ends.
TEST(CommandRuns, AProcessTheKernelHoldsKeepsNoCommandFromItsEnd) {
    CommandFolder folder;
    testing::HeldReadServer server(folder.path / "held.sock");
    std::atomic<bool> stop{false};
    std::optional<CommandEnd> end;
    ::testing::internal::CaptureStderr();
    std::thread command([&] {
        end = run_shell_command("/bin/bash", server.reader_command() + " sleep 600", folder.path, command_env, std::nullopt,
                                stop, nullptr);
    });
    ASSERT_TRUE(server.wait_held());
    const auto readers = server.readers();
    ASSERT_EQ(readers.size(), 1u);
    const auto began = std::chrono::steady_clock::now();
    stop.store(true);
    command.join();
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(took, 3s);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->stopped);
    EXPECT_NE(said.find("pellora-test-he (pid " + std::to_string(readers[0]) + ") didn't end when killed"), std::string::npos)
        << said;
    server.release();
    EXPECT_TRUE(eventually([&] { return server.readers().empty(); }));
    // The command's cgroup, where it had one, goes once the held process has.
    EXPECT_TRUE(eventually([] { return own_run_cgroups().empty(); })) << own_run_cgroups().size();
}

}  // namespace
}  // namespace pellora::agent
