// Which addresses web_fetch connects to: the web's, never this machine's or
// a network's beside it, however the address is written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "tools/web_address.hpp"

namespace pellora::agent {
namespace {

// The kind local_address_kind gives the address, or "" for a public one.
std::string kind_of(const char* text, LoopbackFetches loopback = LoopbackFetches::Refused) {
    // sockaddr_storage is large enough and aligned for both address families, and the zeroing
    // leaves port and scope at 0.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (std::strchr(text, ':')) {
        auto* in = reinterpret_cast<sockaddr_in6*>(&storage);
        in->sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text, &in->sin6_addr), 1) << text;
        length = sizeof *in;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text, &in->sin_addr), 1) << text;
        length = sizeof *in;
    }
    const auto& address = reinterpret_cast<const sockaddr&>(storage);
    // The text must survive the round trip unchanged, so a new row has to be spelled just as
    // address_text prints it: "64:ff9b::a00:1", not the same address with a dotted end.
    EXPECT_EQ(address_text(address, length), text);
    // No kind means the address may be reached; it becomes "" so that the tables can hold plain
    // strings.
    return local_address_kind(address, length, loopback).value_or("");
}

TEST(WebAddress, OnlyTheWebsAddressesAreReached) {
    const std::pair<const char*, const char*> cases[] = {
        {"93.184.215.14", ""},
        {"8.8.8.8", ""},
        {"2606:4700::6810:84e5", ""},
        {"127.0.0.1", "a loopback address"},
        {"127.255.0.9", "a loopback address"},
        {"::1", "a loopback address"},
        {"0.0.0.0", "an unspecified address"},
        {"::", "an unspecified address"},
        {"10.0.0.1", "a private network address"},
        {"172.16.0.1", "a private network address"},
        {"172.31.255.255", "a private network address"},
        {"172.32.0.1", ""},
        {"192.168.1.1", "a private network address"},
        {"100.64.0.1", "a shared network address (carrier-grade NAT, cloud metadata)"},
        {"100.100.100.200", "a shared network address (carrier-grade NAT, cloud metadata)"},
        {"169.254.169.254", "a link-local address (the cloud’s metadata service among them)"},
        {"192.0.0.192", "a reserved address (cloud metadata among them)"},
        {"168.63.129.16", "a cloud metadata address"},
        {"224.0.0.1", "a multicast address"},
        {"255.255.255.255", "a reserved address"},
        {"fe80::1", "a link-local address"},
        {"fd00:ec2::254", "a unique-local address (the cloud’s metadata service among them)"},
        {"fc00::1", "a unique-local address (the cloud’s metadata service among them)"},
        {"ff02::1", "a multicast address"},
        // IPv4 inside IPv6 reaches that IPv4 address.
        {"::ffff:127.0.0.1", "a loopback address"},
        {"::ffff:169.254.169.254", "a link-local address (the cloud’s metadata service among them)"},
        {"::ffff:8.8.8.8", ""},
        {"::127.0.0.1", "a loopback address"},
        {"64:ff9b::a00:1", "a private network address"},
        {"64:ff9b::808:808", ""},
        {"2002:a00:1::1", "a private network address"},
        {"2002:808:808::1", ""},
        {"2001::1", "a reserved address"},
        {"2001:db8::1", "a documentation address"},
        {"100::1", "a reserved address"},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(kind_of(text), kind) << text;
}

// Allowed lifts the loopback kind in its IPv4, IPv6 and mapped forms, and the other local kinds
// must still be given.
TEST(WebAddress, TheTestsHookLetsLoopbackAloneThrough) {
    for (const char* text : {"127.0.0.1", "::1", "::ffff:127.0.0.1"})
        EXPECT_EQ(kind_of(text, LoopbackFetches::Allowed), "") << text;
    for (const char* text : {"10.0.0.1", "169.254.169.254", "fd00::1", "0.0.0.0"})
        EXPECT_NE(kind_of(text, LoopbackFetches::Allowed), "") << text;
}

}  // namespace
}  // namespace pellora::agent
