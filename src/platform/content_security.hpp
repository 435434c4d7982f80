#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellora::platform {

// The Content-Security-Policy of the interface's pages: its own scripts (no
// inline script, no eval, but WebAssembly for the in-page SQLite engine), its
// own styles plus inline styles, its fonts, blob: and data: previews, frames
// and images of the session views on http://127.0.0.1, and connections to the
// app itself and to the given backend origins (the interface's backend and
// the address its agents' sign-ins belong to). Origins that are not plain
// http(s) origins are left out.
[[nodiscard]] std::string content_security_policy(const std::vector<std::string>& backend_origins);

// "scheme://host[:port]" of an http(s) address, or empty when it has none.
[[nodiscard]] std::string http_origin_of(std::string_view url);

}  // namespace pellora::platform
