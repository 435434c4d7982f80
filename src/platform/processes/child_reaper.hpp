#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>

namespace pellora::platform {

// Makes this process the reaper of every orphan among its descendants, so
// that what an agent leaves behind (double-forked, in a session of its own,
// with an emptied environment) becomes its child and can be found by parent
// id, and starts the thread that waits for such inherited children.
// Answers false when the system refuses; nothing is started then.
bool adopt_orphans();

// Children that some code waits for itself must never be reaped by the
// inherited-children pass, or that code would lose their exit status.
// Children started in this process's own session need no claim: whoever
// waits for them does so at once, and the pass leaves their zombies a
// patience first. A child started in a session of its own (a pseudo-terminal)
// must be claimed: hold the lock from before the start until it is claimed,
// and release the claim once its exit has been taken.
class ChildClaims {
public:
    // A thread that holds it may take it again: a run claims its init as it
    // starts, under the lock its starter may already hold.
    using Lock = std::unique_lock<std::recursive_mutex>;
    [[nodiscard]] static Lock hold();
    static void claim(pid_t pid);               // with hold()
    [[nodiscard]] static bool claimed(pid_t pid);  // with hold()
    static void release(pid_t pid);
};

// One pass over this process's ended children: reaps every unclaimed one of
// another session at once, and one of this process's session once it has
// been left a zombie for `patience`. Answers how many were reaped.
std::size_t reap_inherited_children(std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace pellora::platform
