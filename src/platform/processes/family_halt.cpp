#include "platform/processes/family_halt.hpp"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace pellora::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Key = std::pair<pid_t, std::uint64_t>;

Key key_of(const ProcessEntry& entry) { return {entry.pid, entry.start_time}; }

// The one-letter states of the process's threads.
std::string thread_states(pid_t pid) {
    std::string states;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return states;
    while (dirent* task = ::readdir(dir)) {
        if (task->d_name[0] == '.') continue;
        auto text = read_kernel_file(tasks + "/" + task->d_name + "/stat");
        if (!text) continue;
        if (auto entry = parse_process_stat(*text)) states += entry->state;
    }
    ::closedir(dir);
    return states;
}

// Whether no thread of the process can run code of its own or bring a
// child now: stopped, stopped for a tracer, held by the kernel (a stop sent
// meanwhile takes effect before it returns to its code) or ended. A stop
// merely pending is not enough: a process sent its stop in the middle of a
// fork finishes the fork first (the kernel undoes a fork only for a KILL),
// so its list of children is whole only once it has stopped.
bool standing_still(const ProcessEntry& entry) {
    const std::string states = entry.threads <= 1 ? std::string(1, entry.state) : thread_states(entry.pid);
    return states.find_first_not_of("TtDZX") == std::string::npos;
}

// The ended children (zombies) a walk met below parents that can't reap
// them: a stopped parent keeps them, and their pids, for as long as it
// stands still, so a later walk passes them by without reading them (a
// stopped init may hold many thousands, of a chain that went on forking).
using EndedBelow = std::set<std::pair<pid_t, pid_t>>;

// Calls `visit` for each living process below `root`, a parent before its
// children, each once, the newest children first (a chain's living member
// is its parent's last); `visit` answers whether to read that process's own
// children (it stops it first). Of root's children only those `taken`
// accepts. Answers whether root itself stood still (or had gone) as the
// walk began.
template <class Visit>
bool walk(pid_t root, const std::function<bool(const ProcessEntry&)>& taken, EndedBelow& ended, Visit&& visit) {
    std::set<pid_t> visited;
    std::vector<pid_t> parents{root};
    auto root_entry = read_process(root);
    const bool root_still = root_entry && standing_still(*root_entry);
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const bool keeps_ended = parent != root || root_still;
        auto children = children_of(parent);
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            const pid_t child = *it;
            if (ended.contains({parent, child})) continue;
            // The pid was the parent's child as the list was read: the
            // entry read now must still say so.
            auto entry = read_process(child);
            if (!entry || entry->ppid != parent || !visited.insert(child).second) continue;
            if (has_ended(*entry)) {
                if (keeps_ended) ended.emplace(parent, child);
                continue;
            }
            if (parent == root && taken && !taken(*entry)) continue;
            if (visit(*entry)) parents.push_back(child);
        }
    }
    return root_still || !root_entry;
}

void pause_briefly() {
    timespec pause{0, 1000000L};
    ::nanosleep(&pause, nullptr);
}

HaltedFamily halt(pid_t root, Clock::time_point deadline, const std::function<bool(const ProcessEntry&)>& taken,
                  bool with_root) {
    std::map<Key, ProcessEntry> stopped;
    std::map<Key, ProcessEntry> refused;
    std::set<Key> last_walk;
    EndedBelow ended;
    bool whole = false;
    for (;;) {
        std::set<Key> this_walk;
        bool found_new = false, settling = false;
        const bool root_still = walk(root, taken, ended, [&](const ProcessEntry& entry) {
            const Key key = key_of(entry);
            this_walk.insert(key);
            // Another user's process is left as it is, with what it started.
            if (refused.contains(key)) return false;
            const bool known = stopped.contains(key);
            // Stopped again until it shows as stopped: it may not have come
            // to its stop yet, a process of the family may have continued
            // it, or its tracer kept the stop from it.
            if (!known || !standing_still(entry)) {
                auto handle = ProcessHandle::open(entry);
                if (!handle) return false;  // gone meanwhile
                if (handle->signal(SIGSTOP) == EPERM) {
                    refused.emplace(key, entry);
                    return false;
                }
                stopped.emplace(key, entry);
                found_new = found_new || !known;
                settling = true;
            }
            return true;
        });
        // Until it stands still too, it may be sending its family a
        // signal that continues one of them after the last walk.
        if (with_root && !root_still) {
            (void)::kill(root, SIGSTOP);
            settling = true;
        }
        if (!found_new && !settling && this_walk == last_walk) {
            whole = true;
            break;
        }
        if (Clock::now() >= deadline) break;
        // Processes told to stop take a moment to do so: looked at again once they may have.
        if (!found_new && settling) pause_briefly();
        last_walk = std::move(this_walk);
    }
    HaltedFamily family;
    family.whole = whole;
    for (auto& [key, entry] : stopped) family.stopped.push_back(entry);
    for (auto& [key, entry] : refused) family.out_of_reach.push_back(entry);
    return family;
}

}  // namespace

HaltedFamily halt_descendants(pid_t root, Clock::time_point deadline, const std::function<bool(const ProcessEntry&)>& taken) {
    return halt(root, deadline, taken, false);
}

HaltedFamily halt_run(pid_t init, Clock::time_point deadline) {
    (void)::kill(init, SIGSTOP);
    return halt(init, deadline, {}, true);
}

void kill_halted(const HaltedFamily& family) {
    for (const auto& entry : family.stopped)
        if (auto handle = ProcessHandle::open(entry)) (void)handle->signal(SIGKILL);
}

std::vector<ProcessEntry> living_descendants_of(pid_t root) {
    std::vector<ProcessEntry> found;
    EndedBelow ended;
    walk(root, {}, ended, [&](const ProcessEntry& entry) {
        found.push_back(entry);
        return true;
    });
    return found;
}

bool held_by_kernel(pid_t pid) { return thread_states(pid).find('D') != std::string::npos; }

}  // namespace pellora::platform
