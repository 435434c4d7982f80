#pragma once

#include <string>
#include <string_view>

namespace pellora::visibility {

// Full Unicode lower-casing of UTF-8 text (the root locale), for names
// compared without regard to case in any script.
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace pellora::visibility
