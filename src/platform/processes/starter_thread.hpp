#pragma once

#include <sys/types.h>

#include <functional>

namespace pellora::platform {

// Runs `start` on the one thread of this process that starts runs, and
// answers what it answered. The kernel sends a child its parent-death
// signal when the thread that started it ends, not when its process does; a
// run started from a worker thread that retires would be killed with it. The
// starting thread lives as long as the process.
[[nodiscard]] pid_t on_starter_thread(const std::function<pid_t()>& start);

}  // namespace pellora::platform
