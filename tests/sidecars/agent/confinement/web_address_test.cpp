// Which addresses web_fetch connects to: the web's, never this machine's or
// a network's beside it, however the address is written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <filesystem>

#include "agent/fixtures/own_namespaces.hpp"
#include "confinement/web_address.hpp"

namespace pellora::agent {
namespace {

// The kind local_address_kind gives the address, or "" for a public one.
std::string kind_of(const char* text, LoopbackFetches loopback = LoopbackFetches::Refused) {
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
    EXPECT_EQ(address_text(address, length), text);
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

TEST(WebAddress, TheTestsHookLetsLoopbackAloneThrough) {
    for (const char* text : {"127.0.0.1", "::1", "::ffff:127.0.0.1"})
        EXPECT_EQ(kind_of(text, LoopbackFetches::Allowed), "") << text;
    for (const char* text : {"10.0.0.1", "169.254.169.254", "fd00::1", "0.0.0.0"})
        EXPECT_NE(kind_of(text, LoopbackFetches::Allowed), "") << text;
}

// Which routes put an address beside this machine, judged on routes the
// kernel holds: those without a gateway, in any table, and local ones; not
// those through a gateway or a tunnel's far end, default routes, nor routes
// that reach nothing. Runs in namespaces of its own, where the test may make
// routes; no traffic is sent.
TEST(WebAddress, RoutesWithoutAGatewayLeadBesideThisMachine) {
    if (!testing::in_own_namespaces()) {
        if (auto unavailable = testing::own_namespaces_unavailable()) GTEST_SKIP() << *unavailable;
        if (!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun here to make a tunnel with";
        testing::run_in_own_namespaces(
            "ip link add pln0 type veth peer name pln1 && ip addr add 11.50.0.2/24 dev pln0 && "
            "ip -6 addr add 2a05:d000:1::2/64 dev pln0 nodad && ip link set pln0 up && ip link set pln1 up && "
            // A tunnel: its own prefix is on its link, what it routes lies beyond its far end.
            "ip tuntap add dev pltun mode tun && ip addr add 11.91.0.1/24 dev pltun && ip link set pltun up && "
            "ip route add 11.90.0.0/16 dev pltun && "
            "ip route add 11.92.0.0/16 nexthop via 11.50.0.1 nexthop dev pln0 && "
            "ip route add 11.95.0.0/16 nexthop via 11.50.0.1 nexthop via 11.50.0.3 && "
            "ip nexthop add id 7 dev pln0 && ip route add 11.93.0.0/16 nhid 7 && "
            "ip nexthop add id 8 via 11.50.0.1 dev pln0 && ip route add 11.94.0.0/16 nhid 8 && "
            "ip route add unreachable 11.96.0.0/16 && ip route add prohibit 11.97.0.0/16 && "
            "ip route add blackhole 11.98.0.0/16 && ip route add 11.98.0.0/16 dev pln0 table 200 && "
            "ip route add 11.99.0.0/16 via 11.50.0.1 && ip route add default dev pln0 && "
            "ip route add local 11.44.0.0/16 dev lo && "
            "ip -6 route add 2a05:d000:2::/64 dev pln0 proto ra && ip -6 route add 2a05:d000:3::/64 via 2a05:d000:1::1 && "
            "ip -6 route add local 2a05:d000:4::/64 dev lo");
        return;
    }
    const std::string beside = "an address this machine reaches without a gateway (its interface pln0)";
    const std::pair<const char*, std::string> cases[] = {
        {"11.50.0.9", beside},
        {"::ffff:11.50.0.9", beside},
        {"11.91.0.2", "an address this machine reaches without a gateway (its interface pltun)"},
        {"11.90.0.1", ""},
        {"11.92.0.1", beside},  // one path of several on the link
        {"11.95.0.1", ""},
        {"11.93.0.1", beside},  // a shared nexthop on the link
        {"11.94.0.1", ""},
        {"11.96.0.1", ""},
        {"11.97.0.1", ""},
        {"11.98.0.1", beside},  // on the link in a table of policy routing
        {"11.99.0.1", ""},
        {"93.184.215.14", ""},  // the default route, though it names no gateway
        {"11.44.0.9", "an address this machine answers for itself (its interface lo)"},
        {"2a05:d000:1::9", beside},
        {"2a05:d000:2::9", beside},  // a prefix a router announced
        {"2a05:d000:3::9", ""},
        {"2a05:d000:4::9", "an address this machine answers for itself (its interface lo)"},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(kind_of(text), kind) << text;
}

}  // namespace
}  // namespace pellora::agent
