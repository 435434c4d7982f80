#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "visibility/visibility_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// The questions and competitors worth keeping of an agent's draft line:
// cleaned, 5 to 300 characters, not naming the brand or its site, no
// case-blind repeats; at most 10 questions and 5 competitors.
struct DraftPick {
    std::vector<std::string> questions;
    std::vector<std::string> competitors;
};
[[nodiscard]] DraftPick pick_draft(const nlohmann::json& draft_line, std::string_view brand_name,
                                   const std::optional<std::string>& site);

// Whether `name` occurs in `text` (both compared in lower case) with no
// letter or digit of any script right before or after it.
[[nodiscard]] bool names_whole(std::string_view text, std::string_view name);

// Has one chosen assistant draft buyer questions and competitors from the
// brand; nothing is stored.
[[nodiscard]] VisibilityResult<nlohmann::json> visibility_draft(const sessions::SessionRuntime& rt,
                                                                std::string_view project_id,
                                                                const nlohmann::json& brand,
                                                                std::string_view assistant_id);

}  // namespace pellora::visibility
