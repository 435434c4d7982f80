/*
 * Decides whether a socket address lies on this machine, on a nearby network or in a reserved
 * range, and names the kind in words. IPv4 addresses are looked up in a table of ranges; IPv6
 * addresses are tested by their leading bytes, and those that carry an IPv4 address are judged by
 * that address. No kind means an ordinary internet address. Loopback can be let through when the
 * caller allows it.
 */
#include "tools/web_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace pellora::agent {
namespace {

// A block of addresses: base has zeros below its first `bits` bits, or nothing would match it.
struct Range4 {
    std::uint32_t base;
    int bits;
    const char* kind;
};

constexpr std::uint32_t v4(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

// Recognised later by its pointer, so each loopback result has to use this constant and not a
// literal with the same words.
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

// Expects 16 bytes in network order. The first test that holds decides, so the order of the tests
// matters.
const char* kind6(const std::uint8_t* b) {
    static constexpr std::uint8_t zeros[16] = {};
    // IPv4 written as IPv6: mapped (::ffff:a.b.c.d), compatible (::a.b.c.d)
    // and translated by NAT64 (64:ff9b::a.b.c.d) reach that IPv4 address.
    bool mapped = std::memcmp(b, zeros, 10) == 0 && b[10] == 0xff && b[11] == 0xff;
    bool nat64 = starts_with(b, {0x00, 0x64, 0xff, 0x9b}) && std::memcmp(b + 4, zeros, 8) == 0;
    if (mapped || nat64) return kind4(v4_at(b + 12));
    // Has to come before the test on 12 zero bytes, which :: and ::1 would also pass.
    if (std::memcmp(b, zeros, 15) == 0) return b[15] == 1 ? loopback_kind : "an unspecified address";
    // A compatible address gets a kind even when the IPv4 address inside it has none.
    if (std::memcmp(b, zeros, 12) == 0) return kind4(v4_at(b + 12)) ? kind4(v4_at(b + 12)) : "a reserved address";
    // 6to4 (2002::/16) carries an IPv4 address in its next 32 bits.
    if (starts_with(b, {0x20, 0x02})) return kind4(v4_at(b + 2));
    // The mask drops the lowest bit, so both fc and fd match, which is fc00::/7.
    if ((b[0] & 0xfe) == 0xfc) return "a unique-local address (the cloud’s metadata service among them)";
    // The top two bits of the second byte tell fe80::/10 from fec0::/10 on the next line.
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

}  // namespace

std::optional<std::string> local_address_kind(const sockaddr& address, socklen_t length, LoopbackFetches loopback) {
    const char* kind = nullptr;
    if (address.sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        // Copied into the proper type, once the length is known to cover it, rather than read
        // through a cast pointer.
        std::memcpy(&in, &address, sizeof in);
        kind = kind4(ntohl(in.sin_addr.s_addr));
    } else if (address.sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in{};
        std::memcpy(&in, &address, sizeof in);
        kind = kind6(in.sin6_addr.s6_addr);
    } else {
        // Other families and addresses too short for their family get a kind too, so they don't
        // pass as internet addresses.
        kind = "not an internet address";
    }
    if (!kind) return std::nullopt;
    // Compares pointers, not words, which also covers loopback written as IPv6 or carried inside
    // it.
    if (kind == loopback_kind && loopback == LoopbackFetches::Allowed) return std::nullopt;
    return std::string(kind);
}

// Gives an empty string for other families or a short length. The buffer is sized for IPv6 text
// and so holds IPv4 as well.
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
