#pragma once

#include <expected>
#include <system_error>

namespace pellora::platform {

// A TCP socket listening on 127.0.0.1 at a port the system chooses, as a
// descriptor the caller owns (close-on-exec), or the system's error.
[[nodiscard]] std::expected<int, std::error_code> bind_loopback_listener();

}  // namespace pellora::platform
