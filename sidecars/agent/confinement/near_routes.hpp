#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace pellora::agent {

// How this machine reaches the addresses of a route without the web between.
enum class NearReach {
    Itself,          // a local route: this machine answers for them (its addresses, an AnyIP range)
    WithoutGateway,  // on the link of an interface: the neighbours there (a router, a NAS, a printer) answer
};

struct NearRoute {
    int family = 0;                         // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> prefix{};  // network order; an IPv4 prefix in the first 4 bytes
    int bits = 0;
    NearReach reach = NearReach::WithoutGateway;
    std::string interface;  // empty when the route names none
};

// The routes of one family, from every table (the main one, the local one
// and those of policy routing), by which this machine reaches addresses
// itself or without a gateway, read from the kernel at each call. Left out:
// routes through a gateway and default routes (they lead off to the web),
// routes through a tunnel's far end (a point-to-point interface, as VPNs
// have, delivers beyond its own prefix only as a gateway does), and routes
// that reach nothing (blackhole, unreachable, prohibit, throw).
[[nodiscard]] std::expected<std::vector<NearRoute>, std::string> read_near_routes(int family);

// Whether the route's prefix holds the address (4 or 16 bytes in network
// order, as the route's family has it).
[[nodiscard]] bool route_holds(const NearRoute& route, const std::uint8_t* address);

}  // namespace pellora::agent
