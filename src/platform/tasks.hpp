#pragma once

#include <functional>
#include <utility>

namespace pellora::platform {

// The blocking pool: worker threads on which command bodies and other
// blocking work run, so that the GTK main thread never waits on a file, a
// process or the network. Jobs start in the order they were given. Threads
// are started when a job finds none idle and end after a while without
// work, so an idle application keeps none.
//
// False (and the job dropped) when the pool could not take it: it is
// shutting down, or no thread runs and none could be started.
[[nodiscard]] bool try_run_blocking(std::function<void()> job);

// For jobs whose owner learns of a drop by other means (a reply that
// answers when it is let go unanswered).
inline void run_blocking(std::function<void()> job) { (void)try_run_blocking(std::move(job)); }

// Stops taking jobs, lets the queued ones finish and joins the workers.
void shutdown_blocking_pool();

}  // namespace pellora::platform
