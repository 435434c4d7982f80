/*
 * Picks how a run is isolated from its agent kind and words the startup line that reports it.
 */
#include "sessions/terminals/run_isolation.hpp"

#include <fmt/format.h>

namespace pellora::sessions {

// Only the exact text "terminal" selects the isolation that keeps set-user-id programs working;
// any other kind, even an empty one, gets the general one.
platform::RunIsolation run_isolation_for(std::string_view kind) {
    return kind == "terminal" ? platform::run_isolation_keeping_set_user_id() : platform::run_isolation();
}

std::string run_isolation_notice() {
    if (!platform::run_init_program())
        return "pellora: pellora-init is missing beside pellora: runs end with their tabs only as far as a scan finds "
               "their processes (one that empties its environment and leaves its session and terminal outlives its tab)";
    const auto agents = platform::run_isolation();
    const auto shell = run_isolation_for("terminal");
    // Equal isolations are reported once.
    if (agents == shell)
        return fmt::format("pellora: runs end with their tabs: {} (agents and your own shell tab)", platform::describe(agents));
    return fmt::format("pellora: runs end with their tabs: {} (agents), {} (your own shell tab)", platform::describe(agents),
                       platform::describe(shell));
}

}  // namespace pellora::sessions
