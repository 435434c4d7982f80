#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <set>

namespace pellora::run_init {

// Milliseconds of the monotonic clock.
[[nodiscard]] long now_ms();

// Everything a run started, as its init reaches it. In the run's own PID
// namespace that is every other process the init can see; without one, the
// init is a child subreaper and the run is exactly its descendants: an
// orphan of the run is handed to the init, whatever session, environment or
// terminal it took, so the parent ids in /proc lead to it.
class RunFamily {
public:
    explicit RunFamily(bool own_namespace) : m_own_namespace(own_namespace) {}

    // Whether a signal from `sender` came from a process of the run (which
    // the init obeys no more than a stranger's demand to end others).
    [[nodiscard]] bool sent_from_inside(pid_t sender) const;
    // Each signal to every process of the run, once.
    void signal_each(std::initializer_list<int> numbers);
    // Ends every process of the run at once; returns once none is left that
    // may be signalled (or after a few seconds). Without a namespace the
    // family is stopped before it is killed, again and again until a look
    // at /proc finds all of it stopped, so a process that forks while it is
    // being ended has no child left to run on.
    void kill_all();

private:
    bool m_own_namespace;
    // Processes that refuse our signals: a set-user-id program's, now
    // another user's. They are left to end on their own.
    std::set<pid_t> m_out_of_reach;
};

}  // namespace pellora::run_init
