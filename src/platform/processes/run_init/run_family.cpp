#include "platform/processes/run_init/run_family.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <utility>
#include <vector>

#include "platform/processes/process_table.hpp"
#include "platform/processes/run_cgroup.hpp"

namespace pellora::run_init {
namespace {

using platform::ProcessEntry;

// The run's processes that still run, as /proc shows them now: a zombie
// whose other threads run on among them.
std::vector<ProcessEntry> living_descendants() {
    auto family = platform::descendants_of(::getpid(), platform::read_process_table());
    std::erase_if(family, platform::has_ended);
    return family;
}

// The signal reaches the process the entry describes and never a later
// one given its pid; answers the system's error (0 once sent or gone).
int signal_exactly(const ProcessEntry& entry, int number) {
    auto handle = platform::ProcessHandle::open(entry);
    return handle ? handle->signal(number) : 0;
}

// Waits up to `ms` (without end for -1) for a child's end and takes the signals read.
void pause_for_children(int woken, int ms) {
    pollfd ready{woken, POLLIN, 0};
    if (woken < 0 || ::poll(&ready, 1, ms) <= 0) return;
    signalfd_siginfo info{};
    while (::read(woken, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
}

// Kills the init's own children, read from the kernel's short list of them
// rather than from all of /proc: a member of a chain of processes that each
// start the next and end at once lives shorter than a look at the whole
// table takes on a busy machine, but it is handed to the init as its parent
// ends, and from then on it is the init's child, whose pid stays its own
// until the init reaps it, so it is safe to signal by pid.
void kill_own_children() {
    for (pid_t child : platform::children_of_this_process()) (void)::kill(child, SIGKILL);
}

}  // namespace

long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

bool RunFamily::sent_from_inside(pid_t sender) const {
    // A sender outside the namespace shows as no pid.
    if (m_own_namespace) return sender != 0;
    const pid_t self = ::getpid();
    for (int depth = 0; sender > 1 && depth < 4096; ++depth) {
        if (sender == self) return true;
        auto entry = platform::read_process(sender);
        if (!entry) return false;
        sender = entry->ppid;
    }
    return false;
}

void RunFamily::signal_each(std::initializer_list<int> numbers) {
    if (m_own_namespace) {
        for (int number : numbers) (void)::kill(-1, number);
        return;
    }
    // Through one handle each: the signals reach the process the entry
    // describes and never a later one given its pid.
    for (const auto& entry : living_descendants())
        if (auto handle = platform::ProcessHandle::open(entry))
            for (int number : numbers) (void)handle->signal(number);
}

void RunFamily::kill_all(const std::function<bool()>& reap, int woken) {
    // The namespace's end takes everything in it.
    if (!m_own_namespace) {
        const pid_t self = ::getpid();
        // Every process killed so far: each is killed once. A killed
        // process can fork no more, so once a look finds no living one that
        // was not killed yet, nothing new can turn up; the init then waits
        // for its children to end without looking again, however long the
        // kernel holds one (a read that never returns).
        std::set<std::pair<pid_t, std::uint64_t>> killed;
        // Looks in a row that found only processes out of reach.
        int only_out_of_reach = 0;
        // No child of the init left means no process of the run left.
        while (reap()) {
            kill_own_children();
            bool found_new = false, child_out_of_reach = false, child_in_reach = false;
            for (const auto& entry : living_descendants()) {
                if (!killed.emplace(entry.pid, entry.start_time).second) {
                    if (entry.ppid == self) child_in_reach = true;
                    continue;
                }
                if (signal_exactly(entry, SIGKILL) != EPERM) {
                    found_new = true;
                } else {
                    killed.erase({entry.pid, entry.start_time});
                    if (entry.ppid == self) child_out_of_reach = true;
                }
            }
            // One look may miss a process that started meanwhile; two in a
            // row a millisecond apart that found the init's remaining
            // children all refusing leave them.
            only_out_of_reach = !found_new && !child_in_reach && child_out_of_reach ? only_out_of_reach + 1 : 0;
            if (only_out_of_reach == 2) break;
            pause_for_children(woken, found_new || child_out_of_reach ? 1 : -1);
        }
    }
    // Last, once nothing of the run descends from the init: a process that
    // moved the init into the cgroup makes its kill the init's end too, but
    // by then nothing that moved out is left to outlive it.
    if (!m_cgroup.empty()) (void)platform::remove_cgroup(m_cgroup);
}

}  // namespace pellora::run_init
