// Reading the process table, and the pass that reaps inherited children
// without taking the exit of a child that other code waits for.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processes/child_reaper.hpp"
#include "platform/processes/process_table.hpp"

using namespace pellora::platform;
using namespace std::chrono_literals;

namespace {

enum class Session { Own, New };

// A child that ends at once with `code`, in this session or one of its own.
pid_t ended_child(Session session, int code) {
    // The child leaves through _exit, so it neither flushes output buffers copied from the test
    // program nor runs its exit handlers.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (session == Session::New) ::setsid();
        ::_exit(code);
    }
    while (read_process(pid) && read_process(pid)->state != 'Z') std::this_thread::sleep_for(5ms);
    // The child is now a zombie: its pid stays in the table, and cannot be reused, until someone
    // waits for it.
    return pid;
}

// Asking also takes the exit: a true result reaps the child, so a second call returns false. A
// running child or one already reaped gives false too.
bool waitable(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; }

}  // namespace

TEST(ProcessTable, StatLinesAreReadPastTheNameWhateverItHolds) {
    const std::string tail = " 12 13 34816 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 98765 1 2 3";
    // The name here is "a) b (c)", so only the last closing parenthesis ends it; stopping at the
    // first would read "b" as the state.
    auto entry = parse_process_stat("4242 (a) b (c)) S 1" + tail);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->pid, 4242);
    EXPECT_EQ(entry->state, 'S');
    EXPECT_EQ(entry->ppid, 1);
    EXPECT_EQ(entry->pgid, 12);
    EXPECT_EQ(entry->sid, 13);
    EXPECT_EQ(entry->tpgid, -1);
    EXPECT_EQ(entry->start_time, 98765u);
    for (const std::string& bad : std::vector<std::string>{"", "4242 sleep S 1" + tail, "x (sleep) S 1" + tail, "4242 (sleep) S 1 2 3",
                                  "4242 (sleep) SS 1" + tail})
        EXPECT_FALSE(parse_process_stat(bad)) << bad;

    // Comparing with the kernel's own calls shows that the field positions also hold for a real
    // line.
    auto self = read_process(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ppid, ::getppid());
    EXPECT_EQ(self->sid, ::getsid(0));
    EXPECT_EQ(self->pgid, ::getpgrp());
}

TEST(ProcessTable, DescendantsAreEveryGenerationUnderTheRootAndNothingElse) {
    auto entry = [](pid_t pid, pid_t ppid) {
        ProcessEntry e;
        e.pid = pid;
        e.ppid = ppid;
        return e;
    };
    // 10 is the root; 20 and its child are another family; 30 and 31 name
    // each other as parents, as a table read while pids were reused can.
    const std::vector<ProcessEntry> table = {entry(13, 11), entry(10, 1), entry(11, 10), entry(20, 1), entry(12, 10),
                                             entry(14, 13), entry(21, 20), entry(30, 31), entry(31, 30)};
    // 13 stands before its parent 11 in the table, so a single walk in table order would miss both
    // 13 and 14. Sorting keeps the result's order out of the check.
    std::vector<pid_t> found;
    for (const auto& e : descendants_of(10, table)) found.push_back(e.pid);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<pid_t>{11, 12, 13, 14}));
    EXPECT_TRUE(descendants_of(99, table).empty());
}

TEST(ProcessHandle, SignalsReachTheProcessAndItsEndIsSeen) {
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    auto entry = read_process(child);
    ASSERT_TRUE(entry);
    auto handle = ProcessHandle::open(*entry);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->running());
    // A pid can be reused, so it names a process only together with its start time.
    ProcessEntry other = *entry;
    other.start_time += 1;
    EXPECT_FALSE(ProcessHandle::open(other)) << "another start time is another process";

    handle->signal(SIGTERM);
    std::vector<ProcessHandle> handles;
    handles.push_back(std::move(*handle));
    auto began = std::chrono::steady_clock::now();
    ProcessHandle::wait_for_all(handles, 5s);
    // Well under the 5 s limit, so the wait ended because the process did, not because time ran
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_FALSE(handles[0].running()) << "a zombie has ended";
    int status = 0;
    // Watching the end through a handle does not reap the child; its status is still here to
    // collect.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(ChildReaper, InheritedChildrenAreReapedAndClaimedOnesKeepTheirExit) {
    const pid_t claimed = ended_child(Session::New, 3);
    const pid_t inherited = ended_child(Session::New, 0);
    const pid_t own = ended_child(Session::Own, 0);
    {
        // The hold lasts only for this block and is gone before the reaping pass starts.
        auto held = ChildClaims::hold();
        ChildClaims::claim(claimed);
    }
    // Of three zombies one is counted: the claimed child is passed over, and the one in this
    // session is still within its 300 ms.
    EXPECT_EQ(reap_inherited_children(300ms), 1u);
    EXPECT_FALSE(waitable(inherited)) << "another session's unclaimed child is reaped at once";
    EXPECT_TRUE(read_process(own)) << "a child of this session is left to whoever waits for it, for a while";
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(reap_inherited_children(300ms), 1u);
    EXPECT_FALSE(read_process(own)) << "nobody took it within the patience";

    int status = 0;
    ASSERT_EQ(::waitpid(claimed, &status, WNOHANG), claimed);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // Released only after the exit was taken: from then on the pid may be reused, and a claim left
    // behind would cover an unrelated child.
    ChildClaims::release(claimed);
}
