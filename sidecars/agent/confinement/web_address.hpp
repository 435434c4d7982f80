#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace pellora::agent {

enum class LoopbackFetches { Refused, Allowed };

// Why web_fetch must not connect to this address: it isn't on the web but on
// this machine or a network beside it (loopback, private, shared, link-local
// with the cloud's metadata service, unique-local, unspecified, multicast,
// reserved, an address one of this machine's interfaces holds, one it
// reaches without a gateway or answers for through a local route; the
// interfaces and routes are read at each call), also when written as IPv6
// around an IPv4 address. The kind in a few words ("a loopback address"), or
// nothing for a public address. `loopback` Allowed lets the loopback range
// through, for tests' stand-in servers; the machine's other addresses stay
// refused.
[[nodiscard]] std::optional<std::string> local_address_kind(const sockaddr& address, socklen_t length,
                                                           LoopbackFetches loopback = LoopbackFetches::Refused);

// The address as text ("127.0.0.1", "::1").
[[nodiscard]] std::string address_text(const sockaddr& address, socklen_t length);

}  // namespace pellora::agent
