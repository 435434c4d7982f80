#include "platform/processes/child_reaper.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "platform/processes/process_table.hpp"
#include "platform/processes/run_cgroup.hpp"

namespace pellora::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::recursive_mutex& claims_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// A pid may be claimed twice for a moment: the old run's claim is released
// after its pid was taken and may already have been given to a new child.
std::multiset<pid_t>& claims() {
    static std::multiset<pid_t> pids;
    return pids;
}

// Zombies of this process's own session, with when the pass first saw them.
struct SeenZombie {
    std::uint64_t start_time;
    Clock::time_point since;
};
std::map<pid_t, SeenZombie>& seen_zombies() {
    static std::map<pid_t, SeenZombie> seen;
    return seen;
}

}  // namespace

ChildClaims::Lock ChildClaims::hold() { return Lock(claims_lock()); }

void ChildClaims::claim(pid_t pid) { claims().insert(pid); }

bool ChildClaims::claimed(pid_t pid) { return claims().contains(pid); }

void ChildClaims::release(pid_t pid) {
    auto held = hold();
    if (auto it = claims().find(pid); it != claims().end()) claims().erase(it);
}

std::size_t reap_inherited_children(std::chrono::milliseconds patience) {
    auto held = ChildClaims::hold();
    const pid_t own_session = ::getsid(0);
    const auto now = Clock::now();
    std::map<pid_t, SeenZombie> still_seen;
    std::size_t reaped = 0;
    for (pid_t child : children_of_this_process()) {
        auto entry = read_process(child);
        if (!entry || entry->state != 'Z' || ChildClaims::claimed(child)) continue;
        bool reap = entry->sid != own_session;
        if (!reap) {
            auto it = seen_zombies().find(child);
            SeenZombie seen = it != seen_zombies().end() && it->second.start_time == entry->start_time
                                  ? it->second
                                  : SeenZombie{entry->start_time, now};
            reap = now - seen.since >= patience;
            if (!reap) still_seen.emplace(child, seen);
        }
        if (reap && ::waitpid(child, nullptr, WNOHANG) == child) ++reaped;
    }
    seen_zombies().swap(still_seen);
    return reaped;
}

bool adopt_orphans() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            reap_inherited_children();
            // A run's cgroup kept by a process the kernel held goes once it has.
            remove_cgroups_left();
        }
    }).detach();
    return true;
}

}  // namespace pellora::platform
