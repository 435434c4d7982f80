#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "visibility/visibility_config.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// The stored settings, or none.
[[nodiscard]] VisibilityResult<std::optional<Config>> visibility_config_get(const std::filesystem::path& data_dir,
                                                                            std::string_view project_id);

// Sets the audit automation and the site folder, keeping the answers fields.
[[nodiscard]] VisibilityResult<Config> visibility_config_set(const sessions::SessionRuntime& rt,
                                                             std::string_view project_id,
                                                             const std::optional<std::string>& automation_id,
                                                             const std::optional<std::string>& site_folder);

// Sets the answers automation and the assistants, keeping the site fields.
[[nodiscard]] VisibilityResult<Config> visibility_answers_set(const sessions::SessionRuntime& rt,
                                                              std::string_view project_id,
                                                              const std::optional<std::string>& answers_automation_id,
                                                              const std::vector<std::string>& assistants);

// The site folder a setter stores for the given text: none to clear it,
// the stored text unchecked, otherwise a checked canonical folder.
[[nodiscard]] VisibilityResult<std::optional<std::string>> resolve_site_folder(
    const std::optional<std::string>& given, const std::optional<std::string>& stored,
    const std::filesystem::path& data_dir);

}  // namespace pellora::visibility
