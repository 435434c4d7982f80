#include "platform/processes/run_init/run_family.hpp"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/processes/process_table.hpp"

namespace pellora::run_init {
namespace {

using platform::ProcessEntry;

constexpr long give_up_after_ms = 5000;

bool ended(const ProcessEntry& entry) { return entry.state == 'Z' || entry.state == 'X'; }
bool stopped(const ProcessEntry& entry) { return entry.state == 'T' || entry.state == 't'; }

// The run's processes that still run, as /proc shows them now.
std::vector<ProcessEntry> living_descendants() {
    auto family = platform::descendants_of(::getpid(), platform::read_process_table());
    std::erase_if(family, ended);
    return family;
}

// The signal reaches the process the entry describes and never a later
// one given its pid; answers the system's error (0 once sent or gone).
int signal_exactly(const ProcessEntry& entry, int number) {
    auto handle = platform::ProcessHandle::open(entry);
    return handle ? handle->signal(number) : 0;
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
            for (int number : numbers)
                if (handle->signal(number) == EPERM) m_out_of_reach.insert(entry.pid);
}

void RunFamily::kill_all() {
    // The namespace's end takes everything in it.
    if (m_own_namespace) return;
    const long give_up = now_ms() + give_up_after_ms;
    for (;;) {
        auto family = living_descendants();
        std::erase_if(family, [this](const ProcessEntry& entry) { return m_out_of_reach.contains(entry.pid); });
        if (family.empty() || now_ms() >= give_up) return;
        // Stopped, a process forks no more and its children stay where the
        // next look finds them; once a look finds every one stopped, none of
        // them can start another before the kill.
        bool all_stopped = std::all_of(family.begin(), family.end(), stopped);
        for (const auto& entry : family)
            if (signal_exactly(entry, all_stopped ? SIGKILL : SIGSTOP) == EPERM) m_out_of_reach.insert(entry.pid);
        timespec pause{0, 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace pellora::run_init
