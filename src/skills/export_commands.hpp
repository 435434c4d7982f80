#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::skills {

// What an export of a scope would hold; opens no dialog and writes nothing.
[[nodiscard]] core::CommandResult<nlohmann::json> skills_export_preview_body(const sessions::SessionRuntime& rt,
                                                                             std::string_view project_id,
                                                                             std::string_view scope);

// Asks where to save, then writes the scope's configuration as one checked
// zip there; null when the person cancels the dialog.
[[nodiscard]] core::CommandResult<nlohmann::json> skills_export_body(const sessions::SessionRuntime& rt,
                                                                     std::string_view project_id,
                                                                     std::string_view scope, std::string_view file_name,
                                                                     bool include_shared);

// The name the save dialog proposes: the page's when it is a plain
// "<something>.zip" file name, else "pellora-agent-config.zip".
[[nodiscard]] std::string export_file_name(std::string_view file_name);

}  // namespace pellora::skills
