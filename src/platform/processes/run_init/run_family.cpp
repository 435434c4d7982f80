#include "platform/processes/run_init/run_family.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/processes/family_halt.hpp"
#include "platform/processes/process_table.hpp"
#include "platform/processes/run_cgroup.hpp"

namespace pellora::run_init {
namespace {

using Key = std::pair<pid_t, std::uint64_t>;

// Waits up to `ms` (without end for -1) for a child's end and takes the signals read.
void pause_for_children(int woken, int ms) {
    pollfd ready{woken, POLLIN, 0};
    if (woken < 0 || ::poll(&ready, 1, ms) <= 0) return;
    signalfd_siginfo info{};
    while (::read(woken, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
}

// Stops every process of the run, then kills them all: `known` gets each
// one, and `out_of_reach` those that refused (another user's).
void halt_and_kill(std::set<Key>& known, std::set<Key>& out_of_reach) {
    const auto family = platform::halt_descendants(::getpid(), std::chrono::steady_clock::now() + std::chrono::seconds(2));
    platform::kill_halted(family);
    for (const auto& entry : family.stopped) known.emplace(entry.pid, entry.start_time);
    for (const auto& entry : family.out_of_reach) {
        known.emplace(entry.pid, entry.start_time);
        out_of_reach.emplace(entry.pid, entry.start_time);
    }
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
    for (const auto& entry : platform::living_descendants_of(::getpid()))
        if (auto handle = platform::ProcessHandle::open(entry))
            for (int number : numbers) (void)handle->signal(number);
}

void RunFamily::kill_all(const std::function<bool()>& reap, int woken) {
    // The namespace's end takes everything in it.
    if (!m_own_namespace) {
        // Every process of the run stands still before any is killed, so no
        // chain forks its way past the kill; once killed, none brings
        // another. The init then waits for its children to end without
        // looking at /proc again, however long the kernel holds one (a read
        // that never returns): only a child's end wakes it.
        std::set<Key> known, out_of_reach;
        halt_and_kill(known, out_of_reach);
        // No child of the init left means no process of the run left.
        while (reap()) {
            bool unknown = false, only_out_of_reach = true;
            for (pid_t child : platform::children_of_this_process()) {
                auto entry = platform::read_process(child);
                if (!entry || platform::has_ended(*entry)) continue;
                const Key key{entry->pid, entry->start_time};
                unknown = unknown || !known.contains(key);
                only_out_of_reach = only_out_of_reach && out_of_reach.contains(key);
            }
            // Handed here since (a process out of reach went on forking).
            if (unknown) {
                halt_and_kill(known, out_of_reach);
                continue;
            }
            // Processes that refuse the init's signals are left to end on their own.
            if (only_out_of_reach) break;
            pause_for_children(woken, -1);
        }
    }
    // Last, once nothing of the run descends from the init: a process that
    // moved the init into the cgroup makes its kill the init's end too, but
    // by then nothing that moved out is left to outlive it.
    if (!m_cgroup.empty()) (void)platform::remove_cgroup(m_cgroup);
}

}  // namespace pellora::run_init
