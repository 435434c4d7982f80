#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "visibility/visibility_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// 1 to 120 bytes of lower-case letters, digits, "-", ".", ":" and "_", the
// first a letter or a digit.
[[nodiscard]] bool valid_suggestion_key(std::string_view key);

// dismissed.json's exact text: {"v": 1, "keys": [...]}, two-space indented,
// no final line feed.
[[nodiscard]] std::string render_dismissed_file(const std::vector<std::string>& keys);

// The stored keys in dismissal order; empty for a missing, unreadable or
// damaged file (the key rule isn't applied to what is stored).
[[nodiscard]] std::vector<std::string> load_dismissed(const std::filesystem::path& data_dir,
                                                      std::string_view project_id);

// Adds the key for good and answers every stored key; the file is rewritten
// whole each time. A damaged one is kept aside first (damaged_file.hpp), so
// the dismissals it held can still be recovered by hand.
[[nodiscard]] VisibilityResult<std::vector<std::string>> visibility_dismiss(const sessions::SessionRuntime& rt,
                                                                            std::string_view project_id,
                                                                            std::string_view key);

}  // namespace pellora::visibility
