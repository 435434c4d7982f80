#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "skills/skill_scopes.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::skills {

// The roots a project sees, or {usage, "Not a project id."}.
[[nodiscard]] core::CommandResult<SkillRoots> project_skill_roots(const sessions::SessionRuntime& rt,
                                                                  std::string_view project_id);

// The root of a scope word for a project: the project id is checked first,
// also for the personal scope, then the word.
struct ScopeRoot {
    Scope scope;
    std::filesystem::path root;
};
[[nodiscard]] core::CommandResult<ScopeRoot> scope_root(const sessions::SessionRuntime& rt, std::string_view project_id,
                                                        std::string_view scope);

// The project a scope's change reaches: this project's open sessions for
// the project scope, every open session for the personal one.
[[nodiscard]] std::optional<std::string> refresh_target(Scope scope, std::string_view project_id);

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
