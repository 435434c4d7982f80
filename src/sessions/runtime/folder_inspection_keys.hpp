#pragma once

#include <array>
#include <string_view>

namespace pellora::sessions {

// The keys of a site folder's inspection in their written order. The panel's
// answers reach the in-session command with their keys in byte order; the
// command puts an inspection back in this order before an agent reads it.
inline constexpr std::array<std::string_view, 6> folder_inspection_keys = {"exists", "git",      "branch",
                                                                           "head",   "gitError", "gitTop"};

}  // namespace pellora::sessions
