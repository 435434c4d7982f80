#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "visibility/visibility_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// Whether a change written into a plain folder can still be taken back
// without losing anything: the newest audit, the current folder, and the
// file still holding exactly what apply wrote. Answers those bytes.
[[nodiscard]] VisibilityResult<std::string> undo_check(const std::optional<std::filesystem::path>& site,
                                                       const nlohmann::json& proposal, const nlohmann::json& change,
                                                       bool still_current);

// Puts the kept original back (or removes a created file) and marks the
// change "undone"; the kept original goes only once that is saved.
[[nodiscard]] VisibilityResult<nlohmann::json> visibility_undo(const sessions::SessionRuntime& rt,
                                                               std::string_view project_id,
                                                               std::string_view snapshot_id,
                                                               std::string_view change_id);

}  // namespace pellora::visibility
