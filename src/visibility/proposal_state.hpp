#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "visibility/visibility_error.hpp"

namespace pellora::visibility {

// Everything the audit screens show of a project at once: settings, a fresh
// inspection of the site folder, the newest 26 proposals with each pending
// change's fit and each written change's undo state, declined and
// dismissed. Reads only. Its own keys come in byte order, the settings and
// the folder inspection inside it in their records' declared order.
[[nodiscard]] VisibilityResult<nlohmann::ordered_json> visibility_state(const std::filesystem::path& data_dir,
                                                                std::string_view project_id);

// One change in full for the review: the proposed text, the text it
// replaces and where that came from, and the digest decisions must carry.
[[nodiscard]] VisibilityResult<nlohmann::json> visibility_change(const std::filesystem::path& data_dir,
                                                                 std::string_view project_id,
                                                                 std::string_view snapshot_id,
                                                                 std::string_view change_id);

}  // namespace pellora::visibility
