#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::skills {

// The person's own instructions, skills and folders of a scope; each change
// reaches the open sessions it concerns at once.

[[nodiscard]] core::CommandResult<nlohmann::json> skills_instructions_save_body(sessions::SessionRuntime& rt,
                                                                                std::string_view project_id,
                                                                                std::string_view scope,
                                                                                std::string_view text,
                                                                                const std::optional<std::string>& base);

[[nodiscard]] core::CommandResult<nlohmann::json> skills_create_body(sessions::SessionRuntime& rt,
                                                                     std::string_view project_id,
                                                                     std::string_view scope, std::string_view name,
                                                                     std::string_view description);

[[nodiscard]] core::CommandResult<nlohmann::json> skills_skill_body(const sessions::SessionRuntime& rt,
                                                                    std::string_view project_id,
                                                                    std::string_view origin, std::string_view name);

// The folder of a scope, of one of its skills or the project's shared
// folder, made when missing, handed to the desktop's file manager.
[[nodiscard]] core::CommandResult<nlohmann::json> skills_open_folder_body(const sessions::SessionRuntime& rt,
                                                                          std::string_view project_id,
                                                                          std::string_view scope,
                                                                          const std::optional<std::string>& name);

}  // namespace pellora::skills
