#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/processes/process_table.hpp"

namespace pellora::platform {

// A family of processes to be killed must first stand still: a chain of
// processes that each start the next and end at once has a member living
// shorter than any look, and a process killed just as its fork completes
// still brings that child. A stopped process forks no more, and one sent its
// stop in the middle of a fork finishes the fork before it stops: once it
// shows as stopped, its child is in the kernel's list of its children. So a
// family walked through those lists, each process stopped before its own
// list is read, is whole once a walk finds every process stopped and the
// same processes as the walk before, none new.

// What a halt found: every living process below the root, stopped, and
// those that refused the stop (another user's, through a set-user-id
// program), left as they are.
struct HaltedFamily {
    std::vector<ProcessEntry> stopped;
    std::vector<ProcessEntry> out_of_reach;
    bool whole = true;  // false when the deadline came first
};

// Stops every living process that descends from `root` (root itself aside;
// of root's own children only those `taken` accepts, all without it),
// walking the kernel's lists of children again and again until two walks
// in a row find the same processes, all stopped and none new. Each walk
// reads only the family's own lists, however many other processes the
// machine holds. Past `deadline` it answers what it has.
[[nodiscard]] HaltedFamily halt_descendants(pid_t root, std::chrono::steady_clock::time_point deadline,
                                            const std::function<bool(const ProcessEntry&)>& taken = {});

// The same for a run: `init` is stopped as well, kept stopped, and the halt
// is whole only once it stands still too, as it may be signalling its run
// (continuing what it stops) until then. `init` is the caller's child, so
// its pid names it for sure. Its own children all count.
[[nodiscard]] HaltedFamily halt_run(pid_t init, std::chrono::steady_clock::time_point deadline);

// Kills each process of a halted family, through a handle on the process
// each entry describes (never a later one given its pid).
void kill_halted(const HaltedFamily& family);

// Every living process that descends from `root` now, read the same way,
// stopping none.
[[nodiscard]] std::vector<ProcessEntry> living_descendants_of(pid_t root);

// Whether the kernel holds the process: some thread of it waits in an
// uninterruptible sleep (state D), where not even KILL takes effect yet.
[[nodiscard]] bool held_by_kernel(pid_t pid);

}  // namespace pellora::platform
