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
// change "undone"; the kept original goes only once that is saved. A journal
// kept meanwhile lets a kill at any point be settled (settle_undo).
[[nodiscard]] VisibilityResult<nlohmann::json> visibility_undo(const sessions::SessionRuntime& rt,
                                                               std::string_view project_id,
                                                               std::string_view snapshot_id,
                                                               std::string_view change_id);

struct ApplyJournal;

// Finishes an undo that was cut short, from its journal: a file already
// holding its original (or already gone, for a created file) gets its change
// marked "undone" as the undo meant, and the kept original goes; a file the
// restore never reached stays as apply wrote it, the change "accepted".
// Either way a temporary left by a write cut short is removed. Call under
// visibility_lock.
void settle_undo(const std::filesystem::path& data_dir, std::string_view project_id, const ApplyJournal& journal);

}  // namespace pellora::visibility
