/*
 * Passes a live session runtime on to the scan for leftover studios; a null runtime makes the call
 * do nothing.
 */
#include "app/startup/leftover_studios.hpp"

#include "sessions/session_commands.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::app {

void stop_leftover_studios(std::shared_ptr<sessions::SessionRuntime> rt) {
    if (rt) sessions::scan_leftover_studios(*rt);
}

}  // namespace pellora::app
