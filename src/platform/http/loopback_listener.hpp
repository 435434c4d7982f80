#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <system_error>

namespace pellora::platform {

// A TCP socket listening on 127.0.0.1 at a port the system chooses, as a
// descriptor the caller owns (close-on-exec), or the system's error.
[[nodiscard]] std::expected<int, std::error_code> bind_loopback_listener();

// The IPv4 port a socket is bound to; nothing when it has none.
[[nodiscard]] std::optional<std::uint16_t> bound_port(int fd);

}  // namespace pellora::platform
