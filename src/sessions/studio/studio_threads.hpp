#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sessions/studio/studio_process.hpp"

namespace pellora::sessions::studio {

// Starts the four threads that follow a started preview: the error-output
// reader, the output reader, the waiter and the start timer. Each owns the
// descriptor it is given.
void follow_studio(const std::shared_ptr<StudioProcess>& process, int stdout_fd, int stderr_fd);

// What the tool's output line makes of a starting preview: running with the
// url, failed with a message, or nothing when the line doesn't count.
struct LineVerdict {
    bool counts = false;
    bool ok = false;
    std::string text;  // the url, or the failure message
};
[[nodiscard]] LineVerdict judge_studio_line(std::string_view line);

}  // namespace pellora::sessions::studio
