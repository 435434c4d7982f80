#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace pellora::run_init {

// Milliseconds of the monotonic clock.
[[nodiscard]] long now_ms();

// Everything a run started, as its init reaches it. In the run's own PID
// namespace that is every other process the init can see; without one, the
// init is a child subreaper and the run is exactly its descendants: an
// orphan of the run is handed to the init, whatever session, environment or
// terminal it took, so the parent ids in /proc lead to it. A run may also
// have a cgroup of its own, which the kernel kills whole.
class RunFamily {
public:
    // `cgroup`: the run's cgroup folder, or empty.
    RunFamily(bool own_namespace, std::string cgroup) : m_own_namespace(own_namespace), m_cgroup(std::move(cgroup)) {}

    // Whether a signal from `sender` came from a process of the run (which
    // the init obeys no more than a stranger's demand to end others).
    [[nodiscard]] bool sent_from_inside(pid_t sender) const;
    // Each signal to every process of the run, once.
    void signal_each(std::initializer_list<int> numbers);
    // Ends every process of the run at once and returns once none is left.
    // `reap` reaps the init's ended children and answers false once it has
    // none left at all; `woken` is readable when a child ends. In a
    // namespace the kernel ends the rest with the init. Without one, every
    // process of the run is stopped, then killed (family_halt.hpp), and the
    // init waits until it has no child. Processes that refuse the init's
    // signals (another user's, through a set-user-id program) are left to
    // end on their own. Last the run's cgroup is killed and removed with the
    // cgroups made below it.
    void kill_all(const std::function<bool()>& reap, int woken);

private:
    bool m_own_namespace;
    std::string m_cgroup;
};

}  // namespace pellora::run_init
