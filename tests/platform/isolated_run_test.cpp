// A run under pellora-init, in a PID namespace of its own or, without one,
// as the init's descendants: whatever it starts (in the background, in a
// session of its own, with an emptied environment, double-forked with its
// descriptors closed, holding another terminal, or forking as fast as it
// can) ends when its first program ends, when it is stopped, when it is
// killed and when the program that started it is killed; and inside it the
// terminal, ids, /proc and exit status are what a program expects.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processes/child_reaper.hpp"
#include "platform/processes/isolated_run.hpp"
#include "platform/processes/process_table.hpp"
#include "platform/processes/pty.hpp"
#include "platform/processes/mount_table.hpp"
#include "platform/processes/run_cgroup.hpp"
#include "platform/processes/run_records.hpp"
#include "busy_cores.hpp"
#include "held_read.hpp"
#include "init_holders.hpp"
#include "leftovers.hpp"
#include "process_escapes.hpp"

using namespace pellora::platform;
using namespace pellora::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path init_program = fs::path(PELLORA_BINARY_DIR) / "src" / "pellora-init";

bool has_namespace(RunIsolation isolation) {
    return isolation == RunIsolation::pid_namespace || isolation == RunIsolation::user_namespace;
}

// The run's processes as seen from here, its init aside.
std::vector<ProcessEntry> processes_of(const IsolatedRun& run) {
    auto family = descendants_of(run.init_pid(), read_process_table());
    std::erase_if(family, [](const ProcessEntry& entry) { return entry.state == 'Z'; });
    return family;
}

// Everything a run prints until it ends, read from its terminal.
std::string read_all(Pty& pty) {
    std::string out;
    char buffer[512];
    for (;;) {
        auto got = pty.read(buffer, sizeof buffer);
        if (!got || *got == 0) return out;
        out.append(buffer, *got);
    }
}

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellora-run-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

class IsolatedRunTest : public ::testing::TestWithParam<RunIsolation> {
protected:
    void SetUp() override {
        if (!can_isolate(GetParam())) GTEST_SKIP() << "this machine can't make " << describe(GetParam());
        // As the app is: the orphans of a run whose init was killed come here.
        static const bool adopted = adopt_orphans();
        ASSERT_TRUE(adopted);
        ASSERT_EQ(::access(init_program.c_str(), X_OK), 0) << init_program;
    }

    std::shared_ptr<Pty> start(const std::string& script, std::chrono::milliseconds grace = 3s) {
        auto pty = Pty::spawn({.program = "/bin/bash",
                               .args = {"--norc", "--noprofile", "-c", script},
                               .env = {"PATH=/usr/bin:/bin", "MARK=run"},
                               .cwd = folder.path,
                               .isolation = GetParam(),
                               .init = init_program,
                               .grace = grace});
        EXPECT_TRUE(pty.has_value()) << pty.error().message();
        if (!pty) return nullptr;
        EXPECT_NE((*pty)->isolated(), nullptr);
        return *pty;
    }

    TempFolder folder;
};

// The three ways a run ends, each after what `then` does once everything
// the test looks for runs; `end` answers what it named as held by the
// kernel.
struct RunEnd {
    const char* how;
    const char* then;
    std::vector<StuckProcess> (*end)(IsolatedRun&);
};
// This test program's id, in every tag: the same tests run at once as
// another account (a person's runs below), and must neither count nor end
// each other's processes.
std::string own_id() { return std::to_string(::getpid()); }

constexpr RunEnd run_ends[] = {
    {"its first program ends", "exit 3", [](IsolatedRun&) { return std::vector<StuckProcess>{}; }},
    // Deaf to the hang-up: it goes with the rest once the grace is over.
    {"it is stopped", "trap '' HUP TERM; sleep 600",
     [](IsolatedRun& run) {
         run.hang_up();
         return std::vector<StuckProcess>{};
     }},
    {"it is killed", "sleep 600", [](IsolatedRun& run) { return run.end_now(); }},
};

// The names and pids of processes an end called held by the kernel.
std::string named(const std::vector<StuckProcess>& held) {
    std::string names;
    for (const auto& process : held) names += " " + process.name + " (" + std::to_string(process.pid) + ")";
    return names;
}

TEST_P(IsolatedRunTest, NothingTheRunStartedOutlivesItsEndItsStopOrItsKill) {
    // Another tab: a terminal outside the run that an escaped process takes as its input.
    auto other = Pty::spawn({.program = "/bin/sleep", .args = {"600"}, .env = {}, .cwd = "/"});
    ASSERT_TRUE(other.has_value());
    const std::string other_terminal = fs::read_symlink("/proc/" + std::to_string((*other)->pid()) + "/fd/0");
    ASSERT_TRUE(other_terminal.starts_with("/dev/pts/")) << other_terminal;

    int number = 0;
    for (const auto& each : run_ends) {
        SCOPED_TRACE(each.how);
        const std::string tag = "7" + std::to_string(static_cast<int>(GetParam())) + std::to_string(++number) + own_id() + "1.25";
        // It goes on once the test has seen everything it started.
        auto pty = start(escapes(tag, other_terminal) + "; read -r go; " + each.then, 300ms);
        ASSERT_TRUE(pty);
        ASSERT_TRUE(eventually([&] { return sleepers(tag).size() == escapes_left; })) << sleepers(tag).size();
        ASSERT_TRUE(pty->write_all("go\r"));
        (void)each.end(*pty->isolated());
        EXPECT_TRUE(eventually([&] { return pty->try_wait().has_value(); }));
        EXPECT_TRUE(eventually([&] { return sleepers(tag).empty(); })) << sleepers(tag).size() << " left";
        EXPECT_TRUE(pty->isolated()->wait_ended(10s));
    }
    EXPECT_FALSE((*other)->try_wait().has_value()) << "the other terminal's program is not the run's";
    ::kill((*other)->pid(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return (*other)->try_wait().has_value(); }));
}

TEST_P(IsolatedRunTest, TheFirstProgramsEndIsToldAsItsOwn) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
    } cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 42", 42, std::nullopt},
        {"kill -TERM $$", std::nullopt, SIGTERM},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.script);
        auto pty = start(each.script);
        ASSERT_TRUE(pty);
        (void)read_all(*pty);
        std::optional<ChildExit> exit;
        ASSERT_TRUE(eventually([&] { return (exit = pty->try_wait()).has_value(); }));
        EXPECT_EQ(exit->code, each.code);
        EXPECT_EQ(exit->signal, each.signal);
        EXPECT_TRUE(pty->isolated()->wait_ended(5s));
    }
}

TEST_P(IsolatedRunTest, InsideTheRunTheTerminalAndIdsAreThePersonsAndANamespacesProcessTableItsOwn) {
    auto pty = start(
        "read -r pid name state ppid group session tty rest < /proc/$$/stat; echo \"self $$ $group $session\"; "
        "tty; id -u; id -g; touch made; sleep 30 & echo \"seen $(cd /proc && echo [0-9]*) seen\"; kill %1; wait");
    ASSERT_TRUE(pty);
    const std::string out = read_all(*pty);
    // The program leads its own session on the terminal; in a namespace, as
    // pid 2 under the init.
    std::istringstream self(out.substr(out.find("self ") + 5));
    std::string pid, group, session;
    self >> pid >> group >> session;
    EXPECT_EQ(group, pid) << out;
    EXPECT_EQ(session, pid) << out;
    if (has_namespace(GetParam())) {
        EXPECT_EQ(pid, "2") << out;
    }
    EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n" + std::to_string(::geteuid()) + "\r\n" + std::to_string(::getegid()) + "\r\n"),
              std::string::npos)
        << out;
    if (has_namespace(GetParam())) {
        // Its /proc shows the init, the shell, its job and the subshell that
        // looks: nothing of the system's.
        auto seen = out.substr(out.find("seen "));
        seen = seen.substr(5, seen.find(" seen") - 5);
        EXPECT_TRUE(seen.starts_with("1 2 ")) << seen;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), ' '), 3) << seen;
    }
    struct stat made {};
    ASSERT_EQ(::stat((folder.path / "made").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, ::geteuid());
    EXPECT_EQ(made.st_gid, ::getegid());
    EXPECT_TRUE(eventually([&] { return pty->try_wait().has_value(); }));
}

// Processes that fork as fast as they can while they are being ended: 100
// children that wait, then two that each fork their successor and end,
// forever, and their parent forking children that end at once. All are deaf
// to HUP and TERM, name `tag` in their command lines and carry its mark.
std::string forkers(const std::string& tag) {
    return leftover_mark(tag) + " /usr/bin/python3 -c '\n"
           "import os, signal\n"
           "for deaf in (signal.SIGHUP, signal.SIGTERM): signal.signal(deaf, signal.SIG_IGN)\n"
           "for _ in range(100):\n"
           "    if os.fork() == 0:\n"
           "        signal.pause()\n"
           "for _ in range(2):\n"
           "    if os.fork() == 0:\n"
           "        while True:\n"
           "            if os.fork(): os._exit(0)\n"
           "while True:\n"
           "    child = os.fork()\n"
           "    if child == 0: os._exit(0)\n"
           "    os.waitpid(child, 0)\n"
           "' " + tag;
}

TEST_P(IsolatedRunTest, ProcessesThatForkAsFastAsTheyCanEndWithTheRun) {
    // Each end at once, as on a busy machine one after the other takes
    // minutes.
    struct Started {
        std::string tag;
        const RunEnd* end;
        std::shared_ptr<Pty> pty;
    };
    std::vector<Started> runs;
    int number = 0;
    for (const auto& each : run_ends) {
        const std::string tag = "forkers-" + std::to_string(static_cast<int>(GetParam())) + "-" + own_id() + "-" + std::to_string(++number);
        auto pty = start(forkers(tag) + " & read -r go; " + each.then, 300ms);
        ASSERT_TRUE(pty) << each.how;
        runs.push_back({tag, &each, std::move(pty)});
    }
    // On a machine busy with other suites' forkers, a hundred forks of
    // python can take longer than the usual ten seconds.
    for (auto& run : runs)
        ASSERT_TRUE(eventually([&] { return tagged(run.tag).size() > 100; }, 60s)) << run.end->how << ": " << tagged(run.tag).size();
    for (auto& run : runs) {
        ASSERT_TRUE(run.pty->write_all("go\r"));
        (void)run.end->end(*run.pty->isolated());
    }
    // The end stops what it finds before it kills it, walk after walk,
    // until a walk finds nothing new: beside other suites' forkers and a
    // crowded process table each walk can take seconds.
    std::vector<std::string> tags;
    for (auto& run : runs) {
        EXPECT_TRUE(eventually([&] { return tagged(run.tag).empty(); }, 60s)) << run.end->how << ": " << tagged(run.tag).size() << " left";
        EXPECT_TRUE(run.pty->isolated()->wait_ended(60s)) << run.end->how;
        tags.push_back(run.tag);
    }
    // One that slipped out would go on forking: a watch sees it sooner or later.
    EXPECT_TRUE(leftovers_over(tags).empty());
}

// However a process of the run exits or forks, nothing of it outlives the
// run's end, watched for five seconds after, with a busy loop on every core
// beside it: a chain member lives shorter than a look at /proc takes then.
// Each way under each end, all at once; a chain that slips out now and then
// does so in one of four. No end names a process the kernel holds, as none
// is in D.
TEST_P(IsolatedRunTest, NoWayOfExitingOrForkingOutlivesTheRunsEnd) {
    struct Started {
        std::string tag;
        std::string what;
        const Outlaster* way;
        const RunEnd* end;
        std::shared_ptr<Pty> pty;
    };
    std::vector<Started> runs;
    int number = 0;
    for (const auto& end : run_ends)
        for (const auto& way : outlasters) {
            const int copies = std::string_view(way.name).find("chain") != std::string_view::npos ? 4 : 1;
            for (int copy = 0; copy < copies; ++copy) {
                const std::string tag = "outlast-" + std::to_string(static_cast<int>(GetParam())) + "-" + own_id() + "-" + std::to_string(++number);
                auto pty = start(way.command(tag) + " read -r go; " + end.then, 300ms);
                ASSERT_TRUE(pty);
                runs.push_back({tag, std::string(way.name) + ", when " + end.how, &way, &end, pty});
            }
        }
    for (auto& run : runs) ASSERT_TRUE(eventually([&] { return run.way->under_way(run.tag); }, 60s)) << run.what << ": never under way";
    BusyCores busy;
    for (auto& run : runs) {
        EXPECT_TRUE(run.pty->write_all("go\r"));
        auto held = run.end->end(*run.pty->isolated());
        EXPECT_TRUE(held.empty()) << run.what << ": called held by the kernel:" << named(held);
    }
    for (auto& run : runs) {
        auto held = run.pty->isolated()->finish(300ms);
        EXPECT_TRUE(held.empty()) << run.what << ": called held by the kernel:" << named(held);
        EXPECT_TRUE(run.pty->isolated()->wait_ended(30s)) << run.what;
    }
    std::vector<std::string> tags;
    for (const auto& run : runs) tags.push_back(run.tag);
    auto left = leftovers_over(tags);
    for (const auto& run : runs) EXPECT_EQ(left[run.tag], 0u) << run.what << ": outlived the run";
}

// The cgroups this test program's runs made that are still there.
std::vector<fs::path> runs_cgroups_left() {
    std::vector<fs::path> left;
    auto own = own_cgroup_folder();
    if (!own) return left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(*own, error))
        if (entry.path().filename().string().starts_with("pellora-run-" + own_id() + "-")) left.push_back(entry.path());
    return left;
}

// However a process of the run holds its init (stopped by a tracer or by
// STOP, moved into the run's cgroup, killed from out of that cgroup) or
// leaves a cgroup below the run's, the run ends with its first program,
// its stop and its kill: the app ends it without the init's consent.
TEST_P(IsolatedRunTest, NoWayOfHoldingItsInitKeepsARunFromItsEnd) {
    struct Started {
        std::string tag;
        std::string what;
        const RunEnd* end;
        std::shared_ptr<Pty> pty;
    };
    std::vector<Started> runs;
    int number = 0;
    for (const auto& end : run_ends)
        for (const auto& way : init_holders) {
            if (way.cgroup_only && GetParam() != RunIsolation::cgroup) continue;
            const std::string tag = "hold-" + std::to_string(static_cast<int>(GetParam())) + "-" + own_id() + "-" + std::to_string(++number);
            auto pty = start(find_init_and_cgroup + way.command(tag) + " read -r go; " + end.then, 300ms);
            ASSERT_TRUE(pty);
            runs.push_back({tag, std::string(way.name) + ", when " + end.how, &end, pty});
        }
    // Each way holds before the run is ended: a python tracer can take
    // long to start on a busy machine.
    for (auto& run : runs)
        ASSERT_TRUE(eventually([&] { return fs::exists(folder.path / held_file(run.tag)); }, 60s)) << run.what << ": never held";
    for (auto& run : runs) {
        EXPECT_TRUE(run.pty->write_all("go\r"));
        (void)run.end->end(*run.pty->isolated());
    }
    for (auto& run : runs) {
        EXPECT_TRUE(run.pty->isolated()->finish(300ms).empty()) << run.what;
        EXPECT_TRUE(run.pty->isolated()->ended()) << run.what << ": its init is still there";
    }
    std::vector<std::string> tags;
    for (const auto& run : runs) tags.push_back(run.tag);
    auto left = leftovers_over(tags);
    for (const auto& run : runs) EXPECT_EQ(left[run.tag], 0u) << run.what << ": outlived the run";
    EXPECT_EQ(runs_cgroups_left(), std::vector<fs::path>{});
}

// An init that a process of its run killed waits unreaped for the run's
// end, however long that is: the inherited-children pass (which comes every
// second and reaps this process's own zombies once they are a few seconds
// old; here it comes at once) leaves it, so the end still learns that it
// was killed and ends what it left.
TEST_P(IsolatedRunTest, AnInitItsRunKilledIsLeftForTheRunsEnd) {
    if (has_namespace(GetParam())) GTEST_SKIP() << "inside a namespace the kernel drops the kill";
    const std::string tag = "killed-" + std::to_string(static_cast<int>(GetParam())) + "-" + own_id();
    auto pty = start(find_init_and_cgroup + init_holders[3].command(tag) + " read -r go; exit 3", 300ms);
    ASSERT_TRUE(pty);
    ASSERT_TRUE(eventually([&] { return fs::exists(folder.path / held_file(tag)); }, 60s));
    (void)reap_inherited_children(0ms);
    ASSERT_TRUE(pty->write_all("go\r"));
    EXPECT_TRUE(pty->isolated()->finish(300ms).empty());
    EXPECT_TRUE(pty->isolated()->ended());
    EXPECT_EQ(leftovers_over({tag})[tag], 0u) << "what killed the init outlived the run";
}

// A process sent its stop in the middle of a fork finishes the fork before
// it stops: an end that counted it as standing still once its stop was
// sent read its children before the new one was there, killed it, and left
// that child forking. Chains whose members spend most of their lives forking, ended
// again and again beside a busy loop on every core, leave nothing; taking
// the pending stop, 4 of these 320 outlived the end.
TEST_P(IsolatedRunTest, AChainStoppedInTheMiddleOfAForkLeavesNoChildOutsideTheEnd) {
    if (GetParam() != RunIsolation::none) GTEST_SKIP() << "only the subreaper's end relies on the walk alone";
    std::vector<std::string> tags;
    for (int round = 0; round < 40; ++round) {
        std::vector<std::shared_ptr<Pty>> runs;
        std::vector<std::string> round_tags;
        for (int copy = 0; copy < 8; ++copy) {
            const std::string tag = "midfork-" + std::to_string(static_cast<int>(GetParam())) + "-" + own_id() + "-" +
                                    std::to_string(round) + "-" + std::to_string(copy);
            auto pty = start(outlasters[1].command(tag) + " read -r go; sleep 600", 300ms);
            ASSERT_TRUE(pty);
            runs.push_back(std::move(pty));
            round_tags.push_back(tag);
        }
        for (const auto& tag : round_tags) ASSERT_TRUE(eventually([&] { return outlasters[1].under_way(tag); }, 60s)) << tag;
        {
            BusyCores busy;
            for (auto& run : runs) EXPECT_TRUE(run->isolated()->end_now().empty());
        }
        for (auto& run : runs) EXPECT_TRUE(run->isolated()->wait_ended(30s));
        tags.insert(tags.end(), round_tags.begin(), round_tags.end());
    }
    auto left = leftovers_over(tags);
    for (const auto& tag : tags) EXPECT_EQ(left[tag], 0u) << tag << ": a chain outlived the end";
}

// The processor time a process has used, in clock ticks.
std::uint64_t processor_ticks(pid_t pid) {
    const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::uint64_t ticks = 0;
    for (int index = 0; fields >> field && index <= 12; ++index)
        if (index >= 11) ticks += std::stoull(field);
    return ticks;
}

// A process the kernel holds for good (a read that never returns, then a
// KILL) keeps neither the run's end nor the init busy: the init, ending the
// run as its first program ends, waits for it without looking again; the
// app's end names it and returns within its bound, and leaves no init but
// one the kernel holds at a namespace's end. Once let go, it ends.
TEST_P(IsolatedRunTest, AProcessTheKernelHoldsKeepsNeitherTheEndNorTheInitBusy) {
    HeldReadServer server(folder.path / "held.sock");
    auto pty = start(server.reader_command() + " read -r go", 300ms);
    ASSERT_TRUE(pty);
    ASSERT_TRUE(server.wait_held());
    auto held = server.readers();
    ASSERT_EQ(held.size(), 1u);
    ASSERT_TRUE(pty->write_all("go\r"));
    ASSERT_TRUE(eventually([&] { return pty->try_wait().has_value(); }));
    ASSERT_TRUE(eventually([&] {
        auto entry = read_process(held[0]);
        return entry && entry->state == 'D';
    }));
    auto& run = *pty->isolated();
    // Settled once it has killed everything; from then on it only waits.
    std::this_thread::sleep_for(500ms);
    const auto settled = processor_ticks(run.init_pid());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(processor_ticks(run.init_pid()), settled) << "the init still looks for what the kernel holds";

    const auto began = std::chrono::steady_clock::now();
    auto stuck = run.finish(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    ASSERT_EQ(stuck.size(), 1u);
    EXPECT_EQ(stuck[0].pid, held[0]);
    EXPECT_EQ(stuck[0].name, "pellora-test-he");
    EXPECT_EQ(run.ended(), !has_namespace(GetParam())) << "only a namespace's end keeps its init";

    server.release();
    EXPECT_TRUE(eventually([&] { return server.readers().empty(); }));
    EXPECT_TRUE(run.wait_ended(10s));
    // A held process keeps the run's cgroup: it goes at a look once that process has.
    EXPECT_TRUE(eventually([&] { return run.wait_ended(0ms) && runs_cgroups_left().empty(); })) << runs_cgroups_left().size();
}

// The helper below, as a program of its own: it starts a run that leaves
// the escapes of `tag` behind and waits to be killed.
pid_t start_run_starter(RunIsolation isolation, const std::string& tag, const std::string& other_terminal,
                        const std::string& helper = "DISABLED_StartsARunAndWaitsToBeKilled") {
    std::vector<std::string> texts = {fs::read_symlink("/proc/self/exe").string(),
                                      "--gtest_filter=IsolatedRunStarter." + helper,
                                      "--gtest_also_run_disabled_tests",
                                      "PELLORA_TEST_RUN=" + std::to_string(static_cast<int>(isolation)) + " " + tag + " " +
                                          other_terminal};
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST_P(IsolatedRunTest, ARunEndsWhenTheProgramThatStartedItIsKilled) {
    auto other = Pty::spawn({.program = "/bin/sleep", .args = {"600"}, .env = {}, .cwd = "/"});
    ASSERT_TRUE(other.has_value());
    const std::string tag = "7" + std::to_string(static_cast<int>(GetParam())) + own_id() + "91.25";
    pid_t starter =
        start_run_starter(GetParam(), tag, fs::read_symlink("/proc/" + std::to_string((*other)->pid()) + "/fd/0"));
    ASSERT_GT(starter, 0);
    ASSERT_TRUE(eventually([&] { return sleepers(tag).size() == escapes_left; })) << sleepers(tag).size();
    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    EXPECT_TRUE(eventually([&] { return sleepers(tag).empty(); })) << sleepers(tag).size() << " left";
    ::kill((*other)->pid(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return (*other)->try_wait().has_value(); }));
}

// The ways of holding its init that keep a run alive while its init can't
// act, when nothing else ends it: all but the init's kill, which ends the
// run as the app sees it.
std::vector<const InitHolder*> holders_of(RunIsolation isolation) {
    std::vector<const InitHolder*> ways;
    for (const auto& way : init_holders)
        if ((!way.cgroup_only || isolation == RunIsolation::cgroup) && std::string_view(way.name).find("killed") == std::string_view::npos)
            ways.push_back(&way);
    return ways;
}

// Killed while a process of the run holds its init, the starter leaves
// nothing behind in a namespace (the kernel kills the init with it); without
// one, what a stopped init could not end is ended at the starter's next
// start, found through its records; a run of a starter that still runs is
// left alone.
TEST_P(IsolatedRunTest, ARunItsStarterCouldNotEndIsEndedAtItsNextStart) {
    const fs::path records = folder.path / "records";
    const std::string tag = "left-" + std::to_string(static_cast<int>(GetParam())) + "-" + own_id();
    pid_t starter = start_run_starter(GetParam(), tag, folder.path.string(),
                                      "DISABLED_StartsRunsThatHoldTheirInitsAndWaitsToBeKilled");
    ASSERT_GT(starter, 0);
    const auto ways = holders_of(GetParam());
    std::vector<std::string> tags;
    for (std::size_t i = 0; i < ways.size(); ++i) {
        tags.push_back(tag + "-" + std::to_string(i));
        ASSERT_TRUE(eventually([&] { return fs::exists(folder.path / held_file(tags.back())); }, 60s)) << ways[i]->name;
    }
    ASSERT_TRUE(eventually([&] { return fs::exists(records) && !fs::is_empty(records); }));
    // Another starter's live run, recorded the same way.
    keep_run_records_in(records);
    auto live = start("sleep 600");
    ASSERT_TRUE(live);
    auto own = RunRecord::write(live->isolated()->init_pid(), "a live run", "", false);
    ASSERT_TRUE(own);

    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    if (has_namespace(GetParam())) {
        auto left = leftovers_over(tags, 2s);
        EXPECT_TRUE(left.empty()) << left.size() << " ways outlived the starter";
    }
    auto ended = end_runs_left_over();
    auto left = leftovers_over(tags);
    for (std::size_t i = 0; i < ways.size(); ++i) EXPECT_EQ(left[tags[i]], 0u) << ways[i]->name << ": outlived the next start";
    for (const auto& run : ended) EXPECT_TRUE(run.stuck.empty() && run.whole) << run.about;
    EXPECT_FALSE(live->try_wait().has_value()) << "the live starter's run was ended";
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(records)) kept.push_back(entry.path());
    EXPECT_EQ(kept.size(), 1u) << "only the live run's record stays";
    own.reset();
    EXPECT_TRUE(live->isolated()->end_now().empty());
    EXPECT_EQ(runs_cgroups_left(), std::vector<fs::path>{});
}

// A set-user-id program gains its owner's rights without a namespace (the
// person's own shell tab keeps sudo), and gains nothing in a user namespace.
TEST_P(IsolatedRunTest, SetUserIdProgramsGainTheirRightsOnlyOutsideAUserNamespace) {
    if (::geteuid() == 0) GTEST_SKIP() << "as root a set-user-id program changes nothing";
    const fs::path program = "/usr/bin/passwd";
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !(info.st_mode & S_ISUID) || info.st_uid != 0)
        GTEST_SKIP() << "no set-user-id passwd here";
    auto pty = Pty::spawn({.program = program, .env = {"PATH=/usr/bin:/bin", "LANG=C"}, .cwd = folder.path,
                           .isolation = GetParam(), .init = init_program, .grace = 300ms});
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    // It asks for the current password and waits; meanwhile its ids show.
    std::string out;
    char buffer[256];
    while (out.find("password: ") == std::string::npos) {
        auto got = (*pty)->read(buffer, sizeof buffer);
        ASSERT_TRUE(got && *got > 0) << out;
        out.append(buffer, *got);
    }
    auto family = processes_of(*(*pty)->isolated());
    ASSERT_EQ(family.size(), 1u);
    std::istringstream status(proc_text("/proc/" + std::to_string(family[0].pid) + "/status"));
    std::string line;
    while (std::getline(status, line) && !line.starts_with("Uid:")) {
    }
    std::istringstream ids(line.substr(4));
    uid_t real = 0, effective = 0;
    ids >> real >> effective;
    EXPECT_EQ(real, ::getuid());
    EXPECT_EQ(effective, GetParam() == RunIsolation::user_namespace ? ::getuid() : 0u) << line;
    // Out of the init's reach as another user's, it still ends with the tab,
    // as its terminal hangs up.
    const pid_t privileged = family[0].pid;
    pty->reset();
    EXPECT_TRUE(eventually([&] {
        auto entry = read_process(privileged);
        return !entry || entry->state == 'Z';
    }));
}

// What the run's terminal shows until `until` appears in it and the line
// it is on has ended.
std::string read_until(Pty& pty, const std::string& until) {
    std::string out;
    char buffer[256];
    for (;;) {
        const auto at = out.find(until);
        if (at != std::string::npos && out.find("\r\n", at) != std::string::npos) return out;
        auto got = pty.read(buffer, sizeof buffer);
        if (!got || *got == 0) return out;
        out.append(buffer, *got);
    }
}

// No process of a run may trace its init or open its memory, in any mode:
// the init makes itself undumpable before the run's program runs anything,
// and a run as root leaves the right to trace others behind. So none can
// clear the init's tie to the app, keep it stopped in a trace or have it
// start a process outside the run (init_holders.hpp).
TEST_P(IsolatedRunTest, NoProcessOfTheRunMayTraceItsInit) {
    const std::string tag = "trace-" + std::to_string(static_cast<int>(GetParam())) + "-" + own_id();
    auto pty = start(find_init_and_cgroup + init_holders[0].command(tag) +
                     " ( exec 3</proc/$init/mem ) 2>/dev/null && echo memory-opened || echo memory-refused; "
                     "grep ^CapBnd: /proc/self/status; read -r go");
    ASSERT_TRUE(pty);
    const std::string out = read_until(*pty, "CapBnd:");
    EXPECT_NE(out.find("memory-refused"), std::string::npos) << out;
    if (::geteuid() == 0) {
        const auto bounding = std::stoull(out.substr(out.find("CapBnd:") + 7), nullptr, 16);
        EXPECT_EQ(bounding & (1ULL << CAP_SYS_PTRACE), 0u) << out;
    }
    const fs::path traced = folder.path / held_file(tag);
    ASSERT_TRUE(eventually([&] { return !proc_text(traced).empty(); }, 60s)) << "the tracer never tried";
    EXPECT_TRUE(proc_text(traced).starts_with("refused")) << proc_text(traced);
    EXPECT_TRUE(pty->isolated()->end_now().empty());
    EXPECT_TRUE(leftovers_over({tag}).empty());
}

// A run whose init is kept stopped keeps what ends unreaped: without a
// namespace (where a process of the run may stop it) the person's processes
// may number half the process table at most while the run forks, and the
// run's cgroup holds no more where the pids controller is handed down to it.
TEST_P(IsolatedRunTest, ARunWhoseInitMayBeHeldCantFillTheProcessTable) {
    auto pty = start("grep '^Max processes' /proc/self/limits; read -r go");
    ASSERT_TRUE(pty);
    const std::string out = read_until(*pty, "Max processes");
    std::istringstream words(out.substr(out.find("Max processes") + 13));
    std::string soft, hard;
    words >> soft >> hard;
    const std::string limit = std::to_string(run_process_limit());
    auto at_most = [&](const std::string& value) {
        return value != "unlimited" && std::stoull(value) <= run_process_limit();
    };
    if (has_namespace(GetParam())) {
        rlimit own{};
        ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &own), 0);
        EXPECT_EQ(soft, own.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_cur)) << out;
    } else {
        EXPECT_TRUE(at_most(soft) && at_most(hard)) << out << " (half the table: " << limit << ")";
    }
    const fs::path pids = fs::path(pty->isolated()->cgroup()) / "pids.max";
    if (!pty->isolated()->cgroup().empty() && fs::exists(pids)) {
        EXPECT_EQ(proc_text(pids), limit + "\n");
    }
    EXPECT_TRUE(pty->isolated()->end_now().empty());
}

// A run in a cgroup of its own is all in it, and the cgroup goes with the run.
TEST_P(IsolatedRunTest, ARunsCgroupHoldsAllOfItAndGoesWithIt) {
    if (GetParam() != RunIsolation::cgroup) GTEST_SKIP() << "runs of this kind have no cgroup";
    auto pty = start("sleep 600 & grep '^0::' /proc/$!/cgroup; read -r go");
    ASSERT_TRUE(pty);
    const std::string out = read_until(*pty, "0::");
    ASSERT_NE(out.find("0::"), std::string::npos) << out;
    const std::string path = out.substr(out.find("0::") + 3, out.find("\r\n", out.find("0::")) - out.find("0::") - 3);
    EXPECT_NE(path.find("/pellora-run-"), std::string::npos) << out;
    auto own = own_cgroup_folder();
    ASSERT_TRUE(own);
    const fs::path folder = fs::path(*own) / fs::path(path).filename();
    EXPECT_TRUE(fs::exists(folder / "cgroup.kill")) << folder;
    (void)pty->isolated()->end_now();
    EXPECT_TRUE(pty->isolated()->wait_ended(10s));
    EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST_P(IsolatedRunTest, AProgramThatCantStartFailsWithTheSystemsReasonAndLeavesNoChild) {
    // Orphans of earlier tests may have come here meanwhile (a subreaper).
    auto before = children_of_this_process();
    auto pty = Pty::spawn({.program = folder.path / "missing", .env = {}, .cwd = "/", .isolation = GetParam(), .init = init_program});
    ASSERT_FALSE(pty.has_value());
    EXPECT_EQ(pty.error().value(), ENOENT);
    auto after = children_of_this_process();
    std::erase_if(after, [&](pid_t child) { return std::find(before.begin(), before.end(), child) != before.end(); });
    EXPECT_EQ(after, std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Namespaces, IsolatedRunTest,
                         ::testing::Values(RunIsolation::pid_namespace, RunIsolation::user_namespace, RunIsolation::none,
                                           RunIsolation::cgroup),
                         [](const auto& info) {
                             switch (info.param) {
                                 case RunIsolation::pid_namespace: return "PidNamespace";
                                 case RunIsolation::user_namespace: return "UserNamespace";
                                 case RunIsolation::cgroup: return "Cgroup";
                                 case RunIsolation::none: break;
                             }
                             return "NoNamespace";
                         });

// What start_run_starter asked a helper below for.
std::istringstream starter_arguments() {
    std::string asked;
    for (const auto& arg : ::testing::internal::GetArgvs())
        if (arg.starts_with("PELLORA_TEST_RUN=")) asked = arg.substr(17);
    return std::istringstream(asked);
}

// Run by ARunEndsWhenTheProgramThatStartedItIsKilled as a program of its own.
TEST(IsolatedRunStarter, DISABLED_StartsARunAndWaitsToBeKilled) {
    auto words = starter_arguments();
    int mode = 0;
    std::string tag, other_terminal;
    ASSERT_TRUE(words >> mode >> tag >> other_terminal) << words.str();
    TempFolder folder;
    auto pty = Pty::spawn({.program = "/bin/bash",
                           .args = {"--norc", "--noprofile", "-c", escapes(tag, other_terminal) + "; sleep 600"},
                           .env = {"PATH=/usr/bin:/bin"},
                           .cwd = folder.path,
                           .isolation = static_cast<RunIsolation>(mode),
                           .init = init_program,
                           .grace = 300ms});
    ASSERT_TRUE(pty.has_value());
    ::pause();
}

// Run by ARunItsStarterCouldNotEndIsEndedAtItsNextStart as a program of its
// own: each way of holding its init in a run of its own, each run recorded.
TEST(IsolatedRunStarter, DISABLED_StartsRunsThatHoldTheirInitsAndWaitsToBeKilled) {
    auto words = starter_arguments();
    int mode = 0;
    std::string tag, work;
    ASSERT_TRUE(words >> mode >> tag >> work) << words.str();
    ASSERT_TRUE(adopt_orphans());
    keep_run_records_in(fs::path(work) / "records");
    const auto isolation = static_cast<RunIsolation>(mode);
    std::vector<std::shared_ptr<Pty>> runs;
    std::vector<std::unique_ptr<RunRecord>> records;
    int number = 0;
    for (const auto* way : holders_of(isolation)) {
        auto pty = Pty::spawn({.program = "/bin/bash",
                               .args = {"--norc", "--noprofile", "-c",
                                        find_init_and_cgroup + way->command(tag + "-" + std::to_string(number++)) + " sleep 600"},
                               .env = {"PATH=/usr/bin:/bin"},
                               .cwd = work,
                               .isolation = isolation,
                               .init = init_program,
                               .grace = 300ms});
        ASSERT_TRUE(pty.has_value());
        auto* run = (*pty)->isolated();
        records.push_back(RunRecord::write(run->init_pid(), way->name, run->cgroup(), false));
        runs.push_back(*pty);
    }
    ::pause();
}

}  // namespace

namespace {

// The cases above once more as a person's account runs them, in three
// parts, each a test of its own: the two that fill the process table with
// forks take minutes on a busy machine, and together with the rest they
// would outlast a test's time limit, whose end stops the account's runs
// and then walks a process table they keep filling.
struct PersonsPart {
    const char* name;
    std::string filter;  // of the cases, before the mode's suffix
};

const PersonsPart persons_parts[] = {
    {"ForkingAsFastAsTheyCan", "Namespaces/IsolatedRunTest.ProcessesThatForkAsFastAsTheyCanEndWithTheRun/"},
    {"OutlastingTheEnd", "Namespaces/IsolatedRunTest.NoWayOfExitingOrForkingOutlivesTheRunsEnd/"},
    {"TheRest", "Namespaces/*"},
};

// The filter of `part` for the cases of the mode named `mode`.
std::string persons_filter(const PersonsPart& part, const std::string& mode) {
    std::string filter = part.filter + "*" + mode;
    if (std::string_view(part.name) == "TheRest")
        for (const auto& other : persons_parts)
            if (&other != &part) filter += (filter.find('-') == std::string::npos ? "-" : ":") + std::string(other.filter) + "*";
    return filter;
}

class IsolatedRunWithoutRoot : public ::testing::TestWithParam<PersonsPart> {};

// Without root, where only a user namespace can hold the run's PID namespace.
TEST_P(IsolatedRunWithoutRoot, APersonsRunsEndWholeAndKeepTheirIds) {
    if (::geteuid() != 0) GTEST_SKIP() << "already without root: the cases above are a person's";
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (std::system((as_nobody + "test -x " + self + " -a -x " + init_program.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "setpriv is missing or an unprivileged account can't reach this build";
    TempFolder folder;
    const fs::path log = folder.path / "log";
    int status = std::system((as_nobody + self + " --gtest_filter='" + persons_filter(GetParam(), "UserNamespace") + "' >" +
                              log.string() + " 2>&1")
                                 .c_str());
    EXPECT_EQ(status, 0) << std::ifstream(log).rdbuf();
    if (proc_text(log).find("this machine can't make") != std::string::npos) GTEST_SKIP() << "user namespaces are off for accounts here";
}

// The cgroup cases as a person's account runs them, in a part of the
// hierarchy delegated to it the way a desktop's service manager delegates
// one to the apps it starts: a folder of its own, its own to write.
TEST_P(IsolatedRunWithoutRoot, APersonsRunsInADelegatedCgroupEndWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can delegate a cgroup here";
    auto own = own_cgroup_folder();
    if (!own) GTEST_SKIP() << "no cgroup v2 hierarchy is mounted here";
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (std::system((as_nobody + "test -x " + self + " -a -x " + init_program.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "setpriv is missing or an unprivileged account can't reach this build";
    const fs::path delegated =
        fs::path(*own) / ("pellora-delegated-" + std::to_string(::getpid()) + "-" + GetParam().name);
    ASSERT_EQ(::mkdir(delegated.c_str(), 0755), 0) << delegated;
    for (const char* owned : {"", "cgroup.procs", "cgroup.threads", "cgroup.subtree_control"})
        ASSERT_EQ(::chown((delegated / owned).c_str(), 65534, 65534), 0) << owned;
    TempFolder folder;
    const fs::path log = folder.path / "log";
    // The shell enters the delegated cgroup, then becomes the account.
    int status = std::system(("sh -c 'echo $$ > " + (delegated / "cgroup.procs").string() + " && exec " + as_nobody + self +
                              " --gtest_filter=\"" + persons_filter(GetParam(), "Cgroup") + "\"' >" + log.string() + " 2>&1")
                                 .c_str());
    EXPECT_EQ(status, 0) << std::ifstream(log).rdbuf();
    EXPECT_EQ(proc_text(log).find("this machine can't make"), std::string::npos) << proc_text(log);
    EXPECT_EQ(::rmdir(delegated.c_str()), 0) << "the runs' cgroups were left in " << delegated;
}

INSTANTIATE_TEST_SUITE_P(Parts, IsolatedRunWithoutRoot, ::testing::ValuesIn(persons_parts),
                         [](const ::testing::TestParamInfo<PersonsPart>& info) { return std::string(info.param.name); });

}  // namespace
