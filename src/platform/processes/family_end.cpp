#include "platform/processes/family_end.hpp"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/processes/child_reaper.hpp"

namespace pellora::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Key = std::pair<pid_t, std::uint64_t>;

// The processes killed so far, each held by identity; out of reach ones
// are noted without a handle.
class Killing {
public:
    // False when the process was seen before or is gone.
    bool kill(const ProcessEntry& entry) {
        if (has_ended(entry) || m_seen.contains({entry.pid, entry.start_time})) return false;
        auto handle = ProcessHandle::open(entry);
        if (!handle) return false;
        if (handle->signal(SIGKILL) == EPERM) handle.reset();
        m_seen.emplace(Key{entry.pid, entry.start_time}, std::move(handle));
        return true;
    }
    // Until the processes killed last have gone, at most `limit`: their
    // orphans have come to the root by then.
    void settle(std::chrono::milliseconds limit) {
        std::vector<ProcessHandle> fresh;
        for (auto& [key, handle] : m_seen)
            if (handle && !m_waited.contains(key)) {
                m_waited.insert(key);
                fresh.push_back(std::move(*handle));
            }
        ProcessHandle::wait_for_all(fresh, limit);
        for (auto& handle : fresh) m_killed.push_back(std::move(handle));
    }
    // Whether a process killed so far may still be running (a fork it was
    // in the middle of may then still bring a child).
    bool any_running() {
        settle(std::chrono::milliseconds(0));
        return std::any_of(m_killed.begin(), m_killed.end(), [](const ProcessHandle& handle) { return handle.running(); });
    }
    // Until every process killed so far has gone, at most `limit`.
    void wait_gone(std::chrono::milliseconds limit) {
        settle(std::chrono::milliseconds(0));
        ProcessHandle::wait_for_all(m_killed, limit);
    }
    std::vector<StuckProcess> still_there(Clock::time_point deadline) {
        settle(std::chrono::milliseconds(0));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ProcessHandle::wait_for_all(m_killed, std::max(left, std::chrono::milliseconds(0)));
        std::vector<StuckProcess> stuck;
        for (const auto& handle : m_killed)
            if (handle.running()) stuck.push_back({handle.pid(), process_name(handle.pid())});
        return stuck;
    }

private:
    std::map<Key, std::optional<ProcessHandle>> m_seen;
    std::set<Key> m_waited;
    std::vector<ProcessHandle> m_killed;
};

// The processes of `table` below the children of `root` that `taken` accepts.
std::vector<ProcessEntry> below_taken(pid_t root, const std::vector<ProcessEntry>& table,
                                      const std::function<bool(const ProcessEntry&)>& taken) {
    auto family = descendants_of(root, table);
    if (!taken) return family;
    std::set<pid_t> in;
    for (const auto& entry : family)
        if (entry.ppid == root && taken(entry)) in.insert(entry.pid);
    // descendants_of lists a parent before its children.
    std::erase_if(family, [&](const ProcessEntry& entry) {
        if (entry.ppid == root) return !in.contains(entry.pid);
        if (!in.contains(entry.ppid)) return true;
        in.insert(entry.pid);
        return false;
    });
    return family;
}

}  // namespace

std::vector<StuckProcess> end_descendants(pid_t root, std::chrono::milliseconds limit,
                                          const std::function<bool(const ProcessEntry&)>& taken) {
    const auto deadline = Clock::now() + limit;
    Killing killing;
    for (bool found_new = true; found_new;) {
        // A process killed as it forked may still bring a child, which
        // comes to the root as its parent ends: a look finds nothing new
        // for good only once every process killed before it has gone.
        const bool killed_all_gone = !killing.any_running();
        found_new = false;
        // First the root's own children, from the kernel's short list, again
        // as soon as those killed have gone: a member of a chain of processes
        // that each start the next and end at once lives shorter than a look
        // at all of /proc, but it is handed to the root as its parent ends.
        for (bool more = true; more;) {
            more = false;
            for (pid_t child : children_of(root))
                if (auto entry = read_process(child); entry && entry->ppid == root && (!taken || taken(*entry)))
                    more = killing.kill(*entry) || more;
            if (more) killing.settle(std::chrono::milliseconds(2));
            found_new = found_new || more;
        }
        for (const auto& entry : below_taken(root, read_process_table(), taken)) found_new = killing.kill(entry) || found_new;
        if (found_new) killing.settle(std::chrono::milliseconds(2));
        if (Clock::now() >= deadline) break;
        if (!found_new && !killed_all_gone) {
            killing.wait_gone(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            found_new = Clock::now() < deadline;
        }
    }
    return killing.still_there(deadline);
}

std::vector<StuckProcess> end_inherited_orphans(std::uint64_t since, std::chrono::milliseconds limit) {
    const pid_t own_session = ::getsid(0);
    auto stuck = end_descendants(::getpid(), limit, [&](const ProcessEntry& child) {
        if (child.sid == own_session || child.start_time < since) return false;
        auto held = ChildClaims::hold();
        return !ChildClaims::claimed(child.pid);
    });
    (void)reap_inherited_children();
    return stuck;
}

std::string process_name(pid_t pid) {
    std::string name = read_kernel_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace pellora::platform
