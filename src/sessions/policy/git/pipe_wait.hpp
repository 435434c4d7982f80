#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pellora::sessions {

// Whether the process `pid` (a child of this one) sleeps opening or reading a
// pipe: a FIFO where a file was expected waits for a writer that may never
// come. The pipe as the process named it (a path, or "pipe:[…]" for one it
// was handed); none while it does anything else, or where /proc doesn't tell
// (what it may show of another process is up to the system).
[[nodiscard]] std::optional<std::string> pipe_waited_on(pid_t pid);

}  // namespace pellora::sessions
