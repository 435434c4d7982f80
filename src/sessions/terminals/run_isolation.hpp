#pragma once

#include <string>
#include <string_view>

#include "platform/processes/isolated_run.hpp"

namespace pellora::sessions {

// What keeps a run of this agent kind whole on this machine. A user
// namespace takes set-user-id programs (sudo, su) away from what runs in
// it, so the person's own shell tab (kind "terminal") never gets one: it
// runs in a cgroup of its own where the machine delegates one, else under
// the init as a subreaper alone, as every run does where neither a
// namespace nor a cgroup can be made.
[[nodiscard]] platform::RunIsolation run_isolation_for(std::string_view kind);

// The line the app prints once at its start: which isolation runs get.
[[nodiscard]] std::string run_isolation_notice();

}  // namespace pellora::sessions
