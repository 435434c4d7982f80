#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.hpp"

namespace pellora::sessions {

class SessionRuntime;

// The largest file the person can save to the project from a view.
inline constexpr std::uint64_t max_view_file_bytes = 64ull * 1024 * 1024;

// The bytes of an image or video view's file, or of one image (by index)
// of an images view, read through the descriptor that was checked.
[[nodiscard]] core::CommandResult<std::string> view_file_body(SessionRuntime& rt, std::string_view session_id,
                                                              std::string_view view_id,
                                                              std::optional<std::uint64_t> item);

}  // namespace pellora::sessions
