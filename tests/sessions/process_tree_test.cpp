/*
 * Starts real shell processes and checks by pid which of them a stop ends and which it leaves
 * running. The test process is the parent of everything it forks, so an ended child stays a zombie
 * until waitpid collects it; that is why some tests run a reaper thread beside the stop. The tree
 * tests hand the stop a root pid and an ownership check, while the studio tests leave a pid in the
 * session's record file and let the stop find it there. Processes that are meant to survive are
 * killed and reaped by the test itself.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sessions/process_tree.hpp"

using namespace pellora::sessions;
using pellora::testing::TempDir;
using pellora::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Starts `sh -c script` as the leader of a new process group.
pid_t start_group(const std::string& script) {
    // Parent and child both call setpgid, so the group exists before either goes on, whichever
    // runs first. The parent's call may fail once the child has reached exec, which does no harm
    // because the child has set the group by then.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

// Running, not a zombie waiting for a parent that is gone.
bool alive(pid_t pid) { return !still_running({pid}).empty(); }

// Polls without blocking, so a child that never ends costs the limit and no more. It returns true
// only if this call did the reaping; a pid collected elsewhere makes waitpid return -1 and ends in
// false.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The scripts append their pids at their own pace, so the whole file is read again on each try, up
// to 200 times with 20 ms between. When too few turn up the result is empty, never partial.
std::vector<pid_t> read_pids(const fs::path& file, std::size_t want) {
    for (int i = 0; i < 200; ++i) {
        std::vector<pid_t> pids;
        std::istringstream in(pellora::testing::read_file(file));
        pid_t p;
        while (in >> p) pids.push_back(p);
        if (pids.size() >= want) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

}  // namespace

TEST(ProcessTree, TheWholeFamilyDiesEvenWhenItIgnoresTerm) {
    TempDir dir;
    fs::path pids = dir.path() / "pids";
    // A child in its own group that ignores TERM, found only through its parent.
    std::string script = "trap '' TERM; setsid sh -c 'trap \"\" TERM; echo $$ >> " + pids.string() +
                         "; while :; do sleep 0.1; done' & echo $$ >> " + pids.string() +
                         "; while :; do sleep 0.1; done";
    pid_t root = start_group(script);
    auto family = read_pids(pids, 2);
    // Each script sets its trap before it echoes its pid, so two pids mean both processes already
    // ignore TERM. Killing sooner could catch one before its trap and end it too easily.
    ASSERT_EQ(family.size(), 2u);

    auto started = std::chrono::steady_clock::now();
    kill_process_tree(root, always_ours);
    // Nothing in this family ends on TERM, so the stop has to sit out its default grace before it
    // uses force. A faster return would mean the grace was skipped.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500)) << "TERM is tried first";
    EXPECT_TRUE(reaped_within(root, std::chrono::seconds(2)));
    for (pid_t p : family)
        if (p != root) {
            EXPECT_FALSE(alive(p)) << "descendant " << p;
        }
}

TEST(ProcessTree, AProcessThatEndsOnTermEndsTheWaitEarly) {
    // exec replaces the shell, so the root pid is sleep itself, which has no TERM handler and dies
    // of the signal.
    pid_t root = start_group("exec sleep 30");
    auto started = std::chrono::steady_clock::now();
    int status = 0;
    std::thread reaper([&] { ::waitpid(root, &status, 0); });
    // A grace far longer than any stop may take: the wait ends when TERM has
    // ended the process, not when the grace runs out, however slow the
    // machine's `ps` and `kill` are.
    kill_process_tree(root, always_ours, std::chrono::minutes(2));
    const auto stopped_after = std::chrono::steady_clock::now() - started;
    // The join comes before status is read, because the other thread writes it.
    reaper.join();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // One minute is half the grace: ample for a slow machine, yet still short enough to tell an
    // early end from a grace that ran out.
    EXPECT_LT(stopped_after, std::chrono::minutes(1));
    EXPECT_FALSE(alive(root));
}

TEST(ProcessTree, ARootThatIsNoLongerOursIsNeverSignalled) {
    pid_t root = start_group("exec sleep 30");
    // The ownership check answers false from the start, so no signal may be sent even though the
    // pid is a live child.
    kill_process_tree(root, [] { return false; });
    EXPECT_TRUE(alive(root));
    // With WNOHANG, 0 means the child exists and has not ended; had a signal killed it, this would
    // in time return its pid.
    EXPECT_EQ(::waitpid(root, nullptr, WNOHANG), 0);
    ::kill(root, SIGKILL);
    ::waitpid(root, nullptr, 0);
    auto targets = list_process_tree(::getpid(), true, {});
    EXPECT_EQ(std::find(targets.begin(), targets.end(), ::getpid()), targets.end()) << "the application itself is never a target";
}

// The recorded pid is alive but runs a plain sleep, so a pid alone is not enough to stop a
// process. The record is removed all the same.
TEST(LeftoverStudio, ARecycledPidRunningAnotherProgramIsLeftAlone) {
    TempDir dir;
    fs::path session = dir.path() / "s00000000000a";
    fs::create_directories(session / ".pellora");
    pid_t other = start_group("exec sleep 30");
    write_file(studio_record_path(session), "{\"pid\": " + std::to_string(other) + "}");
    stop_leftover_studio(session);
    EXPECT_TRUE(alive(other));
    EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0);
    EXPECT_FALSE(fs::exists(studio_record_path(session)));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

TEST(LeftoverStudio, TheSessionsOwnPreviewIsStopped) {
    TempDir dir;
    fs::path session = dir.path() / "s00000000000b";
    fs::create_directories(session / ".pellora");
    fs::create_directories(session / "work" / "video");
    // exec -a names the process like the studio's preview of this session.
    std::string video = fs::canonical(session).string() + "/work/video";
    // bash is used here because exec -a is not part of the plain POSIX sh.
    pid_t preview = ::fork();
    if (preview == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/bash", "bash", "-c", ("exec -a 'reelcraft preview " + video + "' sleep 30").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Gives bash time to turn into the renamed sleep; before that the pid still shows bash's own
    // command line.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    write_file(studio_record_path(session), "{\"pid\": " + std::to_string(preview) + "}");
    // Collects the preview as soon as it ends, so that it doesn't linger as a zombie child of the
    // test while the stop is under way.
    std::thread reaper([&] { reaped_within(preview, std::chrono::seconds(5)); });
    stop_leftover_studio(session);
    reaper.join();
    EXPECT_FALSE(alive(preview));
    EXPECT_FALSE(fs::exists(studio_record_path(session)));
}

// 4294967296 is 2^32, one more than even an unsigned 32-bit number holds, so it is refused rather
// than wrapped to 0. A quoted number, a fraction and a bare array are refused as well.
TEST(StudioRecord, PidIsA32BitIntegerMember) {
    EXPECT_EQ(read_studio_pid(R"({"pid": 42, "port": 1})"), 42);
    for (const char* bad : {"", "{}", R"({"pid": "42"})", R"({"pid": 4294967296})", "[42]", R"({"pid": 1.5})"})
        EXPECT_FALSE(read_studio_pid(bad)) << bad;
}
