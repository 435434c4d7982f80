#include "confinement/web_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "confinement/near_routes.hpp"

namespace pellora::agent {
namespace {

struct Range4 {
    std::uint32_t base;
    int bits;
    const char* kind;
};

constexpr std::uint32_t v4(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

constexpr const char* loopback_kind = "a loopback address";

constexpr std::array<Range4, 16> ranges4 = {{
    {v4(0, 0, 0, 0), 8, "an unspecified address"},
    {v4(10, 0, 0, 0), 8, "a private network address"},
    {v4(100, 64, 0, 0), 10, "a shared network address (carrier-grade NAT, cloud metadata)"},
    {v4(127, 0, 0, 0), 8, loopback_kind},
    {v4(169, 254, 0, 0), 16, "a link-local address (the cloud’s metadata service among them)"},
    {v4(172, 16, 0, 0), 12, "a private network address"},
    {v4(192, 0, 0, 0), 24, "a reserved address (cloud metadata among them)"},
    {v4(192, 0, 2, 0), 24, "a documentation address"},
    {v4(192, 88, 99, 0), 24, "a reserved relay address"},
    {v4(192, 168, 0, 0), 16, "a private network address"},
    {v4(198, 18, 0, 0), 15, "a network test address"},
    {v4(198, 51, 100, 0), 24, "a documentation address"},
    {v4(203, 0, 113, 0), 24, "a documentation address"},
    {v4(224, 0, 0, 0), 4, "a multicast address"},
    {v4(240, 0, 0, 0), 4, "a reserved address"},
    // A cloud’s host service, reachable from its machines alone.
    {v4(168, 63, 129, 16), 32, "a cloud metadata address"},
}};

const char* kind4(std::uint32_t address) {
    for (const auto& range : ranges4) {
        std::uint32_t mask = range.bits == 0 ? 0 : ~std::uint32_t(0) << (32 - range.bits);
        if ((address & mask) == range.base) return range.kind;
    }
    return nullptr;
}

std::uint32_t v4_at(const std::uint8_t* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

bool starts_with(const std::uint8_t* bytes, std::initializer_list<std::uint8_t> prefix) {
    return std::memcmp(bytes, prefix.begin(), prefix.size()) == 0;
}

constexpr std::uint8_t zeros[16] = {};

struct EmbeddedV4 {
    std::uint32_t address;
    bool compatible;  // the deprecated ::a.b.c.d
};

// IPv4 written as IPv6: mapped (::ffff:a.b.c.d), compatible (::a.b.c.d),
// translated by NAT64 (64:ff9b::a.b.c.d) and 6to4 (2002::/16, the IPv4
// address in its next 32 bits) reach that IPv4 address.
std::optional<EmbeddedV4> embedded_v4(const std::uint8_t* b) {
    bool mapped = std::memcmp(b, zeros, 10) == 0 && b[10] == 0xff && b[11] == 0xff;
    bool nat64 = starts_with(b, {0x00, 0x64, 0xff, 0x9b}) && std::memcmp(b + 4, zeros, 8) == 0;
    if (mapped || nat64) return EmbeddedV4{v4_at(b + 12), false};
    if (std::memcmp(b, zeros, 12) == 0) return EmbeddedV4{v4_at(b + 12), true};
    if (starts_with(b, {0x20, 0x02})) return EmbeddedV4{v4_at(b + 2), false};
    return std::nullopt;
}

const char* kind6(const std::uint8_t* b) {
    if (std::memcmp(b, zeros, 15) == 0) return b[15] == 1 ? loopback_kind : "an unspecified address";
    if (auto v4 = embedded_v4(b)) {
        const char* kind = kind4(v4->address);
        return kind || !v4->compatible ? kind : "a reserved address";
    }
    if ((b[0] & 0xfe) == 0xfc) return "a unique-local address (the cloud’s metadata service among them)";
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "a link-local address";
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return "a site-local address";
    if (b[0] == 0xff) return "a multicast address";
    if (starts_with(b, {0x20, 0x01, 0x0d, 0xb8})) return "a documentation address";
    // Teredo tunnels to an address it hides; the rest of 2001::/23 is the
    // protocols' own.
    if (starts_with(b, {0x20, 0x01}) && b[2] == 0x00 && (b[3] & 0xfe) == 0x00) return "a reserved address";
    if ((b[0] & 0xe0) != 0x20) return "a reserved address";  // outside 2000::/3, the global unicast space
    return nullptr;
}

// An address one of this machine's interfaces holds (its global IPv6
// address, a cloud desktop's public IPv4), read at each call: it reaches
// every service listening on all interfaces. Where the interfaces can't be
// read, no address counts as the web's.
std::optional<std::string> own_address_kind(std::optional<std::uint32_t> v4, const std::uint8_t* v6) {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return std::string("an address this machine couldn’t compare with its own");
    std::optional<std::string> kind;
    for (const ifaddrs* at = interfaces; at && !kind; at = at->ifa_next) {
        if (!at->ifa_addr) continue;
        bool held = false;
        if (at->ifa_addr->sa_family == AF_INET && v4) {
            sockaddr_in in{};
            std::memcpy(&in, at->ifa_addr, sizeof in);
            held = ntohl(in.sin_addr.s_addr) == *v4;
        } else if (at->ifa_addr->sa_family == AF_INET6 && v6) {
            sockaddr_in6 in{};
            std::memcpy(&in, at->ifa_addr, sizeof in);
            held = std::memcmp(in.sin6_addr.s6_addr, v6, 16) == 0;
        }
        if (held) kind = std::string("an address of this machine (its interface ") + at->ifa_name + ")";
    }
    ::freeifaddrs(interfaces);
    return kind;
}

// An address this machine reaches without the web between, by the routes of
// every table read at each call: one it answers for itself through a local
// route (an AnyIP range), or a neighbour's on the link of one of its
// interfaces (the router, a NAS or a printer on the global IPv6 prefix the
// router announces, or on a public IPv4 network). Where the routes can't be
// read, no address counts as the web's.
std::optional<std::string> near_address_kind(std::optional<std::uint32_t> v4, const std::uint8_t* v6) {
    std::uint8_t v4_bytes[4] = {};
    if (v4) {
        std::uint32_t network = htonl(*v4);
        std::memcpy(v4_bytes, &network, sizeof network);
    }
    using Address = std::pair<int, const std::uint8_t*>;
    for (auto [family, address] : {Address{AF_INET, v4 ? v4_bytes : nullptr}, Address{AF_INET6, v6}}) {
        if (!address) continue;
        auto routes = read_near_routes(family);
        if (!routes) return std::string("an address this machine couldn’t compare with its routes");
        for (const auto& route : *routes) {
            if (!route_holds(route, address)) continue;
            std::string through = route.interface.empty() ? "" : " (its interface " + route.interface + ")";
            if (route.reach == NearReach::Itself) return "an address this machine answers for itself" + through;
            return "an address this machine reaches without a gateway" + through;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> local_address_kind(const sockaddr& address, socklen_t length, LoopbackFetches loopback) {
    const char* kind = nullptr;
    std::optional<std::uint32_t> v4;
    sockaddr_in6 in6{};
    const std::uint8_t* v6 = nullptr;
    if (address.sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        v4 = ntohl(in.sin_addr.s_addr);
        kind = kind4(*v4);
    } else if (address.sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        std::memcpy(&in6, &address, sizeof in6);
        v6 = in6.sin6_addr.s6_addr;
        if (auto embedded = embedded_v4(v6)) v4 = embedded->address;
        kind = kind6(v6);
    } else {
        kind = "not an internet address";
    }
    if (kind == loopback_kind && loopback == LoopbackFetches::Allowed) return std::nullopt;
    if (kind) return std::string(kind);
    if (auto own = own_address_kind(v4, v6)) return own;
    return near_address_kind(v4, v6);
}

std::string address_text(const sockaddr& address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    } else if (address.sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in{};
        std::memcpy(&in, &address, sizeof in);
        ::inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
    }
    return text;
}

}  // namespace pellora::agent
