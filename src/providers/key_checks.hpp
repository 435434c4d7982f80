#pragma once

#include <string>
#include <string_view>

#include "core/command_error.hpp"

namespace pellora::providers {

// A pasted API key trimmed of white space at both ends; usage errors for
// nothing left, and for a key longer than 4096 bytes or holding white space
// or control characters inside.
[[nodiscard]] core::CommandResult<std::string> clean_api_key(std::string_view pasted);

// A custom endpoint's base address, trimmed and without trailing "/":
// https://…, or http:// only to this computer (localhost, 127.x.x.x, [::1])
// with an optional port, at most 2048 bytes, no white space. An http address
// with user info ("http://localhost:80@example.com") is refused too: the key
// would go in clear to the host after the "@".
[[nodiscard]] core::CommandResult<std::string> check_custom_base_url(std::string_view given);

// Whether UTF-8 text holds a Unicode white-space character; bad bytes count
// as none.
[[nodiscard]] bool has_unicode_white_space(std::string_view text);

// The text without Unicode white space at either end.
[[nodiscard]] std::string trim_unicode_white_space(std::string_view text);

}  // namespace pellora::providers
