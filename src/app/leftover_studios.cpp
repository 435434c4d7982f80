#include "app/leftover_studios.hpp"

#include "sessions/session_runtime.hpp"

namespace pellora::app {

// No session starts a studio yet, so none can be left behind; the studio
// code brings the scan itself.
void stop_leftover_studios(std::shared_ptr<sessions::SessionRuntime>) {}

}  // namespace pellora::app
