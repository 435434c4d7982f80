#pragma once

#include <functional>

namespace pellora::platform {

// The blocking pool: a fixed set of worker threads on which command bodies
// and other blocking work run, so that the GTK main thread never waits on a
// file, a process or the network. Jobs start in the order they were given.
void run_blocking(std::function<void()> job);

// Stops taking jobs, lets the queued ones finish and joins the workers.
void shutdown_blocking_pool();

}  // namespace pellora::platform
