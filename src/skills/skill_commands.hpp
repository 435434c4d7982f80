#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::skills {

// The skills page of a project: its skills of every origin, what was skipped,
// the off list, the scopes' instructions, the shared folder and the waiting
// skill proposals of the person's sessions.
[[nodiscard]] core::CommandResult<nlohmann::json> skills_config_body(sessions::SessionRuntime& rt,
                                                                     std::string_view user_id,
                                                                     std::string_view project_id);

// Turns a skill off or on for a project, then refreshes its open sessions.
[[nodiscard]] core::CommandResult<nlohmann::json> skills_set_off_body(sessions::SessionRuntime& rt,
                                                                      std::string_view project_id,
                                                                      std::string_view name, bool off);

}  // namespace pellora::skills
