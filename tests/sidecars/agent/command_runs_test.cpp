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
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "busy_cores.hpp"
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

// The commands of a table, each run on a thread of its own until it
// returns, ended as its shell ends, when it is stopped or when the agent
// ends.
class CommandTable {
public:
    struct Case {
        std::string tag;
        std::string what;
        int end = 0;
        std::atomic<bool> stop{false};
        std::optional<CommandEnd> returned;
    };
    static constexpr const char* ends[] = {"its shell ends", "it is stopped", "the agent ends"};

    explicit CommandTable(const fs::path& folder) : m_folder(folder) {}

    // Starts `line(tag, shell ends)` for each end of `way`, tagged anew.
    void start(const std::string& way, const std::function<std::string(const std::string&, bool)>& line) {
        for (int end = 0; end < 3; ++end) {
            auto each = std::make_unique<Case>();
            each->tag = "command-" + own_id() + "-" + std::to_string(cases.size() + 1);
            each->what = way + ", when " + ends[end];
            each->end = end;
            m_running.emplace_back([folder = m_folder, command = line(each->tag, end == 0), raw = each.get()] {
                raw->returned = run_shell_command("/bin/bash", command, folder, command_env, std::nullopt, raw->stop, nullptr);
            });
            cases.push_back(std::move(each));
        }
    }
    // Stops those to be stopped and waits for those their shell or a stop
    // ends; then the agent's end ends every command still running.
    void end_all() {
        for (auto& each : cases)
            if (each->end == 1) each->stop.store(true);
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (cases[i]->end != 2) m_running[i].join();
        kill_running_commands();
        for (auto& thread : m_running)
            if (thread.joinable()) thread.join();
    }
    // Every command returned, and nothing of one outlived it.
    void expect_nothing_outlived() {
        std::vector<std::string> tags;
        for (const auto& each : cases) {
            EXPECT_TRUE(each->returned.has_value()) << each->what;
            tags.push_back(each->tag);
        }
        auto left = testing::leftovers_over(tags);
        for (const auto& each : cases) EXPECT_EQ(left[each->tag], 0u) << each->what << ": outlived the command";
    }

    std::vector<std::unique_ptr<Case>> cases;

private:
    fs::path m_folder;
    std::vector<std::thread> m_running;
};

// However a process of a command holds the command's init (traces or stops
// it, moves it into the command's cgroup, kills it once out of that cgroup,
// or leaves a cgroup below the command's), the command ends whole as its
// shell ends, when it is stopped and when the agent ends, and the tool call
// returns.
TEST(CommandRuns, NoWayOfHoldingItsInitKeepsACommandFromItsEnd) {
    CommandFolder folder;
    const bool cgroup = platform::run_isolation() == platform::RunIsolation::cgroup;
    CommandTable table(folder.path);
    for (const auto& way : testing::init_holders)
        if (!way.cgroup_only || cgroup)
            table.start(way.name, [&](const std::string& tag, bool shell_ends) {
                return testing::find_init_and_cgroup + way.command(tag) + " until [ -e " + testing::held_file(tag) +
                       " ]; do sleep 0.05; done; " + (shell_ends ? "echo held" : "sleep 600");
            });
    // Each way holds before the command is ended: a python tracer can take
    // long to start on a busy machine.
    for (auto& each : table.cases)
        ASSERT_TRUE(eventually([&] { return fs::exists(folder.path / testing::held_file(each->tag)); }, 60s)) << each->what;
    table.end_all();
    table.expect_nothing_outlived();
}

// However a process of a command exits or forks (leftovers.hpp), nothing of
// it outlives the command's end, with a busy loop on every core beside it:
// as its shell ends, when it is stopped and when the agent ends. None of
// it is in D, so no end names a process the kernel holds.
TEST(CommandRuns, NoWayOfExitingOrForkingOutlivesACommandOnABusyMachine) {
    CommandFolder folder;
    CommandTable table(folder.path);
    std::vector<const testing::Outlaster*> ways;
    auto go = [&](const std::string& tag) { return folder.path / (tag + ".go"); };
    for (const auto& way : testing::outlasters) {
        const int copies = std::string_view(way.name).find("chain") != std::string_view::npos ? 4 : 1;
        for (int copy = 0; copy < copies; ++copy) {
            table.start(way.name, [&](const std::string& tag, bool shell_ends) {
                return way.command(tag) + " until [ -e " + go(tag).string() + " ]; do sleep 0.05; done; " +
                       (shell_ends ? "echo done" : "sleep 600");
            });
            ways.insert(ways.end(), 3, &way);
        }
    }
    for (std::size_t i = 0; i < ways.size(); ++i)
        ASSERT_TRUE(eventually([&] { return ways[i]->under_way(table.cases[i]->tag); }, 60s)) << table.cases[i]->what;
    ::testing::internal::CaptureStderr();
    {
        testing::BusyCores busy;
        for (const auto& each : table.cases) std::ofstream(go(each->tag)).flush();
        table.end_all();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("didn't end when killed"), std::string::npos) << said;
    table.expect_nothing_outlived();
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
