#pragma once

#include <memory>

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::app {

// Stops video-studio processes left running by sessions that are not open.
// Runs once, on a thread of its own, at start-up.
void stop_leftover_studios(std::shared_ptr<sessions::SessionRuntime> rt);

}  // namespace pellora::app
