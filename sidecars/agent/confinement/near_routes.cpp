/*
 * Asks the kernel over a netlink socket for its links, routes and, where a route refers to them,
 * shared nexthops, and keeps the routes whose addresses this machine answers itself or reaches
 * with no gateway. One pass reads the links first, since routes carry only interface numbers, then
 * sorts the routes by type and sets the unicast ones aside until their hops are known. A pass
 * whose dump the kernel marks as interrupted is thrown away whole and begun again. The prefix test
 * at the end works on the resulting entries alone and asks the kernel nothing.
 */
#include "confinement/near_routes.hpp"

#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace pellora::agent {
namespace {

// Owns one netlink descriptor and closes it when it goes out of scope, on each return path of
// `dump`. Copying is deleted because two owners would close the same number twice. Since `dump`
// makes a new one per call, answers left unread by a dump that ended early can't turn up in the
// next.
class RouteSocket {
public:
    RouteSocket() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~RouteSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The table changed while it was read: read it again.
constexpr const char* interrupted = "the routing tables changed while they were read";

// Asks the kernel for a dump of one kind of record and hands each answer
// message to `each`.
std::expected<void, std::string> dump(std::uint16_t type, const void* header, std::size_t header_size,
                                      const std::function<void(const nlmsghdr&)>& each) {
    RouteSocket socket;
    if (socket.fd() < 0) return std::unexpected(std::string("no routing socket: ") + std::strerror(errno));
    // Zeroed, so padding after the header goes out as zeros. The buffer has the aligned size,
    // while nlmsg_len holds the exact one: for the 12 bytes of an rtmsg, 16 + 12 = 28.
    std::vector<char> request(NLMSG_SPACE(header_size), 0);
    auto* head = reinterpret_cast<nlmsghdr*>(request.data());
    head->nlmsg_len = NLMSG_LENGTH(header_size);
    head->nlmsg_type = type;
    head->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    head->nlmsg_seq = 1;
    std::memcpy(NLMSG_DATA(head), header, header_size);
    // A port id of 0, left by the zeroing, addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), request.data(), head->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::unexpected(std::string("the routing tables can't be asked for: ") + std::strerror(errno));

    bool was_interrupted = false;
    std::vector<char> buffer;
    for (;;) {
        // A dump comes in datagrams of a size the kernel chooses: peek at it.
        ssize_t size = ::recv(socket.fd(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (size < 0 && errno == EINTR) continue;
        if (size < 0) return std::unexpected(std::string("the routing tables can't be read: ") + std::strerror(errno));
        // The extra byte keeps the buffer from being empty, even for a datagram of size 0.
        buffer.resize(std::size_t(size) + 1);
        // Without MSG_PEEK this read takes the datagram off the queue; the one above left it there
        // and, through MSG_TRUNC, told only its full length.
        ssize_t got = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(std::string("the routing tables can't be read: ") + std::strerror(errno));
        auto remaining = static_cast<unsigned int>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            // Looked at before the type, so that the mark counts on the closing message too. The
            // dump is still read to its end, and only then reported as interrupted.
            if (message->nlmsg_flags & NLM_F_DUMP_INTR) was_interrupted = true;
            if (message->nlmsg_type == NLMSG_DONE) {
                if (was_interrupted) return std::unexpected(std::string(interrupted));
                return {};
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                // Netlink carries the errno negated, so the sign is turned back for strerror.
                return std::unexpected(std::string("the routing tables can't be read: ") + std::strerror(-error->error));
            }
            each(*message);
        }
    }
}

// The attributes after a record's fixed header, by type (the last one of a
// type wins; the kernel sends each once).
std::map<unsigned, const rtattr*> attributes(const rtattr* first, int length) {
    // The map points into the message and copies nothing. `dump` reuses its buffer for the next
    // datagram, so callbacks must copy out what they keep before they return.
    std::map<unsigned, const rtattr*> out;
    // The mask takes off the flag bits (nested, byte order) that share the field with the type;
    // with them a lookup by plain type would miss.
    for (auto* at = first; RTA_OK(at, length); at = RTA_NEXT(at, length)) out[at->rta_type & NLA_TYPE_MASK] = at;
    return out;
}

// Copies a fixed-size value out of an attribute. One that is absent or shorter than T gives
// nothing, so no read goes past its payload; memcpy is used because a payload is aligned to 4
// bytes only.
template <typename T>
std::optional<T> value_of(const std::map<unsigned, const rtattr*>& attributes, unsigned type) {
    auto found = attributes.find(type);
    if (found == attributes.end() || RTA_PAYLOAD(found->second) < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, RTA_DATA(found->second), sizeof value);
    return value;
}

struct Link {
    std::string name;
    unsigned flags = 0;
};

std::expected<std::map<int, Link>, std::string> read_links() {
    std::map<int, Link> links;
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    auto read = dump(RTM_GETLINK, &header, sizeof header, [&](const nlmsghdr& message) {
        // The length is checked before the fixed header is read, as `NLMSG_OK` only vouches for
        // the netlink header and the message's own bounds.
        if (message.nlmsg_type != RTM_NEWLINK || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
        auto found = attributes(IFLA_RTA(info), int(IFLA_PAYLOAD(&message)));
        Link link{.name = "", .flags = info->ifi_flags};
        if (auto name = found.find(IFLA_IFNAME); name != found.end())
            link.name.assign(static_cast<const char*>(RTA_DATA(name->second)),
                             ::strnlen(static_cast<const char*>(RTA_DATA(name->second)), RTA_PAYLOAD(name->second)));
        links[info->ifi_index] = link;
    });
    if (!read) return std::unexpected(read.error());
    return links;
}

// One way a route leaves this machine: the interface, and whether a gateway
// on it forwards the packets.
struct Hop {
    int interface = 0;
    bool through_gateway = false;
    bool reaches_nothing = false;  // a blackhole nexthop
};

// Shared nexthops (`ip nexthop`), by id; a group lists its members.
struct Nexthop {
    Hop hop;
    std::vector<std::uint32_t> group;
};

std::expected<std::map<std::uint32_t, Nexthop>, std::string> read_nexthops() {
    std::map<std::uint32_t, Nexthop> nexthops;
    nhmsg header{};
    header.nh_family = AF_UNSPEC;
    auto read = dump(RTM_GETNEXTHOP, &header, sizeof header, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWNEXTHOP || message.nlmsg_len < NLMSG_LENGTH(sizeof(nhmsg))) return;
        const auto* info = static_cast<const nhmsg*>(NLMSG_DATA(&message));
        const auto* first = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(info) + NLMSG_ALIGN(sizeof(nhmsg)));
        auto found = attributes(first, int(message.nlmsg_len - NLMSG_LENGTH(sizeof(nhmsg))));
        auto id = value_of<std::uint32_t>(found, NHA_ID);
        if (!id) return;
        Nexthop nexthop;
        // A group or a blackhole names no interface of its own and keeps 0 here.
        nexthop.hop.interface = int(value_of<std::uint32_t>(found, NHA_OIF).value_or(0));
        nexthop.hop.through_gateway = found.contains(NHA_GATEWAY);
        nexthop.hop.reaches_nothing = found.contains(NHA_BLACKHOLE);
        if (auto group = found.find(NHA_GROUP); group != found.end()) {
            const auto* members = static_cast<const nexthop_grp*>(RTA_DATA(group->second));
            // The payload is a plain array of nexthop_grp entries, so its size gives their number.
            // Only the ids are kept; they are looked up once all nexthops are read, so the order
            // in which the kernel lists them doesn't matter.
            for (std::size_t i = 0; i < RTA_PAYLOAD(group->second) / sizeof(nexthop_grp); ++i) nexthop.group.push_back(members[i].id);
        }
        nexthops[*id] = nexthop;
    });
    if (!read) return std::unexpected(read.error());
    return nexthops;
}

// Appends the hops behind a shared nexthop, going through groups. The route's own id is depth 0,
// so members of members (depth 2) still count and anything deeper is dropped, which also ends a
// group that led back to itself. An unknown id adds nothing.
void add_nexthop_hops(const std::map<std::uint32_t, Nexthop>& nexthops, std::uint32_t id, std::vector<Hop>& hops, int depth = 0) {
    auto found = nexthops.find(id);
    if (found == nexthops.end() || depth > 2) return;
    if (found->second.group.empty()) hops.push_back(found->second.hop);
    for (auto member : found->second.group) add_nexthop_hops(nexthops, member, hops, depth + 1);
}

// The hops of a route: its own gateway and interface, or each path of a
// multipath route. A route that names a shared nexthop has its hops there.
std::vector<Hop> route_hops(const std::map<unsigned, const rtattr*>& found) {
    std::vector<Hop> hops;
    if (auto paths = found.find(RTA_MULTIPATH); paths != found.end()) {
        const auto* path = static_cast<const rtnexthop*>(RTA_DATA(paths->second));
        int left = int(RTA_PAYLOAD(paths->second));
        while (RTNH_OK(path, left)) {
            // rtnh_len includes the path's own header, so that is taken off to get the length of
            // the attributes behind it.
            auto inner = attributes(RTNH_DATA(path), int(path->rtnh_len - RTNH_LENGTH(0)));
            hops.push_back({.interface = path->rtnh_ifindex,
                            .through_gateway = inner.contains(RTA_GATEWAY) || inner.contains(RTA_VIA),
                            .reaches_nothing = false});
            // RTNH_NEXT moves the pointer but, unlike RTA_NEXT, doesn't lower the remaining
            // length. It has to be done here, before `path` moves on, as it needs this path's
            // length.
            left -= int(RTNH_ALIGN(path->rtnh_len));
            path = RTNH_NEXT(path);
        }
    } else if (!found.contains(RTA_NH_ID)) {
        hops.push_back({.interface = int(value_of<std::uint32_t>(found, RTA_OIF).value_or(0)),
                        .through_gateway = found.contains(RTA_GATEWAY) || found.contains(RTA_VIA),
                        .reaches_nothing = false});
    }
    return hops;
}

std::string link_name(const std::map<int, Link>& links, int index) {
    auto found = links.find(index);
    return found == links.end() ? std::string() : found->second.name;
}

// The interface of a hop that delivers to the link's neighbours, if one does.
// A point-to-point interface (WireGuard, tun, ppp) has one neighbour, its far
// end, which forwards like a gateway: only the interface's own prefix,
// routed by the kernel from its addresses, lies on that link.
std::optional<int> hop_without_gateway(const std::vector<Hop>& hops, const std::map<int, Link>& links, unsigned char protocol) {
    for (const auto& hop : hops) {
        // One direct path is enough to make a multipath route near, so a gateway path is passed
        // over and the search goes on.
        if (hop.through_gateway || hop.reaches_nothing) continue;
        auto link = links.find(hop.interface);
        // An interface missing from the links read earlier counts as no tunnel, so its route stays
        // in the result, with an empty name.
        bool tunnel = link != links.end() && (link->second.flags & IFF_POINTOPOINT);
        if (tunnel && protocol != RTPROT_KERNEL) continue;
        return hop.interface;
    }
    return std::nullopt;
}

// A unicast route, judged once the shared nexthops it may name are read.
struct UnicastRoute {
    NearRoute entry;
    unsigned char protocol = 0;
    std::optional<std::uint32_t> nexthop;
    std::vector<Hop> hops;
};

std::expected<std::vector<NearRoute>, std::string> read_once(int family) {
    auto links = read_links();
    if (!links) return std::unexpected(links.error());
    const int address_bits = family == AF_INET ? 32 : 128;
    std::vector<NearRoute> near;
    std::vector<UnicastRoute> unicast;
    rtmsg header{};
    header.rtm_family = static_cast<unsigned char>(family);
    header.rtm_table = RT_TABLE_UNSPEC;  // every table
    auto read = dump(RTM_GETROUTE, &header, sizeof header, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWROUTE || message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
        // Cloned entries are cached results of lookups, not routes of a table. The bound on the
        // length keeps `route_holds` inside the 16 bytes of the prefix.
        if (route->rtm_family != family || (route->rtm_flags & RTM_F_CLONED) || route->rtm_dst_len > address_bits) return;
        auto found = attributes(RTM_RTA(route), int(RTM_PAYLOAD(&message)));
        NearRoute entry{.family = family, .prefix = {}, .bits = route->rtm_dst_len, .reach = NearReach::WithoutGateway,
                        .interface = link_name(*links, int(value_of<std::uint32_t>(found, RTA_OIF).value_or(0)))};
        // A route of length 0 comes without a destination and keeps the zeroed prefix.
        if (auto destination = found.find(RTA_DST); destination != found.end())
            std::memcpy(entry.prefix.data(), RTA_DATA(destination->second),
                        std::min<std::size_t>(RTA_PAYLOAD(destination->second), entry.prefix.size()));
        switch (route->rtm_type) {
            // The length isn't looked at for these types: a local route of length 0 is kept and
            // holds every address of its family.
            case RTN_LOCAL:
            case RTN_ANYCAST:
                entry.reach = NearReach::Itself;
                near.push_back(entry);
                return;
            case RTN_BROADCAST:
            case RTN_MULTICAST:
                near.push_back(entry);
                return;
            case RTN_UNICAST:
                // A default route leads to the web; were it on-link, every
                // address would count as a neighbour's.
                if (route->rtm_dst_len == 0) return;
                unicast.push_back({.entry = entry,
                                   .protocol = route->rtm_protocol,
                                   .nexthop = value_of<std::uint32_t>(found, RTA_NH_ID),
                                   .hops = route_hops(found)});
                return;
            default:  // blackhole, unreachable, prohibit, throw: reach nothing
                return;
        }
    });
    if (!read) return std::unexpected(read.error());

    std::map<std::uint32_t, Nexthop> nexthops;
    // The second dump is made only when a route needs it, so a kernel without nexthop objects is
    // never asked for them and can't fail the read with its refusal.
    if (std::any_of(unicast.begin(), unicast.end(), [](const UnicastRoute& route) { return route.nexthop.has_value(); })) {
        auto shared = read_nexthops();
        if (!shared) return std::unexpected(shared.error());
        nexthops = std::move(*shared);
    }
    for (auto& route : unicast) {
        if (route.nexthop) add_nexthop_hops(nexthops, *route.nexthop, route.hops);
        auto interface = hop_without_gateway(route.hops, *links, route.protocol);
        if (!interface) continue;
        // Replaces the name taken from the route's own interface attribute, which a multipath
        // route has only inside its paths.
        route.entry.interface = link_name(*links, *interface);
        near.push_back(route.entry);
    }
    return near;
}

}  // namespace

// Reads up to three times, and again only for the interrupted error, recognised by its text; any
// other error returns at once. Each attempt starts over with the links, so results of two attempts
// never mix.
std::expected<std::vector<NearRoute>, std::string> read_near_routes(int family) {
    for (int attempt = 0;; ++attempt) {
        auto routes = read_once(family);
        if (routes || routes.error() != interrupted || attempt == 2) return routes;
    }
}

bool route_holds(const NearRoute& route, const std::uint8_t* address) {
    int whole = route.bits / 8, rest = route.bits % 8;
    if (std::memcmp(route.prefix.data(), address, std::size_t(whole)) != 0) return false;
    // Also keeps a full-length prefix from reading one byte past its end: /128 has 16 whole bytes
    // and no byte 16.
    if (rest == 0) return true;
    auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (route.prefix[std::size_t(whole)] & mask) == (address[whole] & mask);
}

}  // namespace pellora::agent
