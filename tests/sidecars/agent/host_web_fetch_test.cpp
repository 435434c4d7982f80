// web_fetch reads the web, not this machine nor the networks beside it: the
// address it connects to is checked, at every hop, so a local service's page
// is read neither by its address, nor through a name that resolves there, nor
// through a redirect.
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "agent/fixtures/host_fixture.hpp"
#include "agent/fixtures/own_namespaces.hpp"

namespace pellora::agent::testing {
namespace {

std::map<std::string, std::string> tool_results(AgentHost& agent) {
    std::map<std::string, std::string> out;
    for (const auto& entry : agent.entries())
        if (entry.value("kind", "") == "pi.tool-result")
            out[entry["model"][0].value("toolCallId", "")] = entry["model"][0]["content"][0].value("text", "");
    return out;
}

json fetches(const std::vector<std::pair<std::string, std::string>>& calls) {
    json tool_calls = json::array();
    for (const auto& [id, url] : calls) tool_calls.push_back({{"id", id}, {"name", "web_fetch"}, {"arguments", {{"url", url}}}});
    return json::array({{{"toolCalls", tool_calls}}, {{"text", "Done."}}});
}

std::size_t page_reads(pellora::testing::DevBackend& standin, const std::string& path) {
    std::size_t count = 0;
    if (auto log = standin.requests())
        for (const auto& request : *log) count += request.value("path", "") == path;
    return count;
}

TEST_F(HostTest, WebFetchRefusesAddressesOnThisMachine) {
    const std::string api = "openai-completions";
    const std::string page = m_standin->url("/openai/v1/models");  // http://127.0.0.1:PORT/…
    const std::string port_and_path = page.substr(page.find("127.0.0.1:") + 10);
    queue_turns(fetches({{"f1", page},
                         {"f2", "http://localhost:" + port_and_path},
                         {"f3", "http://[::ffff:127.0.0.1]:" + port_and_path},
                         {"f4", "http://2130706433:" + port_and_path}}));
    // The program as released: no hook in its environment.
    auto agent = start_agent(host_init(m_session, api, base_url(api)), {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    agent->prompt("Read the local page.");
    ASSERT_TRUE(agent->wait_event("run_end", 20s)) << agent->stderr_text();

    auto results = tool_results(*agent);
    for (const char* id : {"f1", "f2", "f3", "f4"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(results[id].starts_with("web_fetch doesn’t reach ")) << results[id];
        EXPECT_NE(results[id].find("a loopback address, on this machine or a network beside it rather than on the web."),
                  std::string::npos)
            << results[id];
    }
    EXPECT_EQ(page_reads(*m_standin, "/openai/v1/models"), 0u);
}

TEST_F(HostTest, WebFetchChecksWhereEveryRedirectLeads) {
    const std::string api = "openai-completions";
    const std::string page = m_standin->url("/openai/v1/models");
    const std::pair<const char*, const char*> hops[] = {
        {"/hop-metadata", "http://169.254.169.254/latest/meta-data/"},
        {"/hop-private", "http://192.168.1.1/"},
        {"/hop-mapped", "http://[::ffff:10.1.2.3]/admin"},
        {"/hop-unique-local", "http://[fd00:ec2::254]/"},
    };
    for (const auto& [path, location] : hops)
        ASSERT_TRUE(m_standin->script({{"method", "GET"}, {"path", path}, {"status", 302}, {"headers", {{"Location", location}}}}));
    queue_turns(fetches({{"page", page},
                         {"metadata", m_standin->url(hops[0].first)},
                         {"private", m_standin->url(hops[1].first)},
                         {"mapped", m_standin->url(hops[2].first)},
                         {"unique-local", m_standin->url(hops[3].first)}}));
    auto agent = start_agent(host_init(m_session, api, base_url(api)));  // loopback allowed, as in tests
    agent->prompt("Follow the links.");
    ASSERT_TRUE(agent->wait_event("run_end", 20s)) << agent->stderr_text();

    auto results = tool_results(*agent);
    EXPECT_NE(results["page"].find("gpt-image-1"), std::string::npos) << results["page"];
    const std::pair<const char*, const char*> refused[] = {
        {"metadata", "it leads to 169.254.169.254, a link-local address"},
        {"private", "it leads to 192.168.1.1, a private network address"},
        {"mapped", "it leads to ::ffff:10.1.2.3, a private network address"},
        {"unique-local", "it leads to fd00:ec2::254, a unique-local address"},
    };
    for (const auto& [id, text] : refused) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(results[id].starts_with("web_fetch doesn’t reach ")) << results[id];
        EXPECT_NE(results[id].find(text), std::string::npos) << results[id];
    }
}

// A server on all interfaces, as a local service often listens: it answers
// every request with the secret and counts them.
class AllInterfacesServer {
public:
    explicit AllInterfacesServer(std::string secret) : m_secret(std::move(secret)) {
        m_socket = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int off = 0;
        ::setsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);  // IPv4 as well
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        socklen_t size = sizeof any;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&any), size) != 0 || ::listen(m_socket, 16) != 0) return;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&any), &size);
        port = ntohs(any.sin6_port);
        m_serving = std::thread([this] {
            for (int client; (client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                ++served;
                char request[4096];
                (void)::recv(client, request, sizeof request, 0);
                std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + m_secret;
                (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~AllInterfacesServer() {
        ::shutdown(m_socket, SHUT_RDWR);
        if (m_serving.joinable()) m_serving.join();
        ::close(m_socket);
    }

    int port = 0;
    std::atomic<int> served{0};

private:
    std::string m_secret;
    int m_socket = -1;
    std::thread m_serving;
};

// An address this machine holds outside the refused ranges (the global IPv6
// address most desktops get, a cloud desktop's public IPv4, a name that
// resolves to either) reaches whatever listens on all interfaces, so it is
// refused too, and the tests' loopback hook doesn't let it through. The
// test runs again in namespaces of its own, where an interface (a dummy one,
// or one end of a virtual pair where the kernel has no dummy) holds such
// addresses.
TEST_F(HostTest, WebFetchRefusesThisMachinesOwnAddresses) {
    if (!in_own_namespaces()) {
        if (auto unavailable = own_namespaces_unavailable()) GTEST_SKIP() << *unavailable;
        std::ofstream(m_root / "hosts") << "127.0.0.1 localhost\n11.22.33.44 own-v4.test\n2a05:d000::5 own-v6.test\n";
        run_in_own_namespaces("{ ip link add pl0 type dummy 2>/dev/null || ip link add pl0 type veth peer name pl1; } && "
                              "ip addr add 11.22.33.44/24 dev pl0 && ip -6 addr add 2a05:d000::5/64 dev pl0 nodad && "
                              "ip link set pl0 up && { ip link set pl1 up 2>/dev/null; true; }",
                              m_root / "hosts");
        return;
    }
    const std::string secret = "LOCAL-SERVICE-SECRET-5e07";
    AllInterfacesServer server(secret);
    ASSERT_NE(server.port, 0);
    const std::string port = std::to_string(server.port);
    // Reached as it is, the address gives the secret away.
    platform::HttpClient client;
    auto direct = client.send({.url = "http://11.22.33.44:" + port + "/"});
    ASSERT_TRUE(direct && direct->body == secret);

    const std::pair<const char*, std::string> fetched[] = {
        {"v4", "http://11.22.33.44:" + port + "/"},
        {"v6", "http://[2a05:d000::5]:" + port + "/"},
        {"mapped", "http://[::ffff:11.22.33.44]:" + port + "/"},
        {"nat64", "http://[64:ff9b::b16:212c]:" + port + "/"},
        {"name-v4", "http://own-v4.test:" + port + "/"},
        {"name-v6", "http://own-v6.test:" + port + "/"},
    };
    std::vector<std::pair<std::string, std::string>> calls;
    for (const auto& [id, url] : fetched) calls.emplace_back(id, url);
    const std::string api = "openai-completions";
    queue_turns(fetches(calls));
    auto agent = start_agent(host_init(m_session, api, base_url(api)));  // loopback allowed, as in tests
    agent->prompt("Read the pages.");
    ASSERT_TRUE(agent->wait_event("run_end", 20s)) << agent->stderr_text();

    auto results = tool_results(*agent);
    for (const auto& [id, url] : fetched) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(results[id].starts_with("web_fetch doesn’t reach " + url + ": it leads to ")) << results[id];
        EXPECT_NE(results[id].find(", an address of this machine (its interface pl0), on this machine or a network beside "
                                   "it rather than on the web."),
                  std::string::npos)
            << results[id];
        EXPECT_EQ(results[id].find(secret), std::string::npos) << results[id];
    }
    EXPECT_EQ(server.served, 1);  // the test's own request alone
}

// A neighbour on this machine's link, in a network namespace of its own
// that a thread of the test makes (a thread's network namespace is its own,
// and what it starts, ip and the server's thread, lives there), joined to
// the test's by a virtual pair: pln0 on this side, pln1 on its side. It
// holds the addresses its setup gives it and serves its secret on all.
class Neighbour {
public:
    Neighbour(const std::string& secret, const std::string& setup) {
        std::thread making([&] {
            if (::unshare(CLONE_NEWNET) != 0) {
                failure = std::string("no network namespace for the neighbour: ") + std::strerror(errno);
                return;
            }
            const std::string commands = "ip link set lo up && ip link add pln1 type veth peer name pln0 netns /proc/" +
                                         std::to_string(::getpid()) + "/ns/net && " + setup + " && ip link set pln1 up";
            if (std::system(commands.c_str()) != 0) {
                failure = "the neighbour's setup failed: " + commands;
                return;
            }
            server = std::make_unique<AllInterfacesServer>(secret);
        });
        making.join();
    }

    std::string failure;
    std::unique_ptr<AllInterfacesServer> server;
};

// The networks beside this machine are refused as its own addresses are: a
// neighbour on the link of one of its interfaces (the router, a NAS, a
// printer, on the global IPv6 prefix the router announces or on a public
// IPv4 network), by address and by name, also where only a table of policy
// routing puts it there, and what the machine answers for itself through a
// local route (an AnyIP range). What it reaches through a gateway, by the
// default route or a route of its own, stays the web's. The test runs in
// namespaces of its own, the neighbour in another one beside them.
TEST_F(HostTest, WebFetchRefusesTheNetworksBesideThisMachine) {
    if (!in_own_namespaces()) {
        if (auto unavailable = own_namespaces_unavailable()) GTEST_SKIP() << *unavailable;
        std::ofstream(m_root / "hosts") << "127.0.0.1 localhost\n2a05:d000:1::1 nas.test\n11.50.0.1 printer.test\n"
                                           "11.44.0.9 anyip.test\n";
        run_in_own_namespaces("true", m_root / "hosts");
        return;
    }
    const std::string neighbours_secret = "NEIGHBOUR-SECRET-41c9", own_secret = "ANYIP-SECRET-0b77";
    Neighbour neighbour(neighbours_secret,
                        "ip addr add 11.50.0.1/24 dev pln1 && ip -6 addr add 2a05:d000:1::1/64 dev pln1 nodad && "
                        "ip addr add 11.77.0.1/24 dev pln1 && "
                        // Pages beyond it, to which it is the gateway.
                        "ip addr add 11.66.0.1/32 dev lo && ip -6 addr add 2a05:d000:66::1/128 dev lo");
    ASSERT_EQ(neighbour.failure, "");
    ASSERT_NE(neighbour.server->port, 0);
    ASSERT_EQ(std::system("ip addr add 11.50.0.2/24 dev pln0 && ip -6 addr add 2a05:d000:1::2/64 dev pln0 nodad && "
                          "ip link set pln0 up && "
                          "ip route add default via 11.50.0.1 && ip -6 route add default via 2a05:d000:1::1 && "
                          "ip -6 route add 2a05:d000:66::/48 via 2a05:d000:1::1 && "
                          "ip route add local 11.44.0.0/16 dev lo && "
                          "ip route add 11.77.0.0/24 dev pln0 table 100 && ip rule add to 11.77.0.0/24 lookup 100 && "
                          "ip route add blackhole 11.88.0.0/16"),
              0);
    AllInterfacesServer own(own_secret);
    ASSERT_NE(own.port, 0);
    const std::string neighbours_port = std::to_string(neighbour.server->port), own_port = std::to_string(own.port);

    // Reached as they are, these addresses give their secrets away.
    platform::HttpClient client;
    const std::pair<std::string, std::string> reached[] = {
        {"http://[2a05:d000:1::1]:" + neighbours_port + "/", neighbours_secret},
        {"http://11.50.0.1:" + neighbours_port + "/", neighbours_secret},
        {"http://11.77.0.1:" + neighbours_port + "/", neighbours_secret},
        {"http://11.44.0.9:" + own_port + "/", own_secret},
    };
    for (const auto& [url, secret] : reached) {
        auto direct = client.send({.url = url});
        ASSERT_TRUE(direct && direct->body == secret) << url;
    }

    const std::string beside = "an address this machine reaches without a gateway (its interface pln0)";
    const std::string itself = "an address this machine answers for itself (its interface lo)";
    struct Refused {
        const char* id;
        std::string url, leads_to;
    };
    const Refused refused[] = {
        {"nas", "http://[2a05:d000:1::1]:" + neighbours_port + "/", "2a05:d000:1::1, " + beside},
        {"nas-name", "http://nas.test:" + neighbours_port + "/", "2a05:d000:1::1, " + beside},
        {"printer", "http://11.50.0.1:" + neighbours_port + "/", "11.50.0.1, " + beside},
        {"printer-name", "http://printer.test:" + neighbours_port + "/", "11.50.0.1, " + beside},
        {"printer-mapped", "http://[::ffff:11.50.0.1]:" + neighbours_port + "/", "::ffff:11.50.0.1, " + beside},
        {"policy-table", "http://11.77.0.1:" + neighbours_port + "/", "11.77.0.1, " + beside},
        {"anyip", "http://11.44.0.9:" + own_port + "/", "11.44.0.9, " + itself},
        {"anyip-name", "http://anyip.test:" + own_port + "/", "11.44.0.9, " + itself},
    };
    const std::pair<const char*, std::string> through_gateway[] = {
        {"web-v4", "http://11.66.0.1:" + neighbours_port + "/"},  // by the default route
        {"web-v6", "http://[2a05:d000:66::1]:" + neighbours_port + "/"},  // by a route to its prefix
    };
    const std::string blackhole = "http://11.88.0.1:" + neighbours_port + "/";
    const std::string redirected = "http://[2a05:d000:1::1]:" + neighbours_port + "/admin";
    ASSERT_TRUE(m_standin->script(
        {{"method", "GET"}, {"path", "/hop-neighbour"}, {"status", 302}, {"headers", {{"Location", redirected}}}}));
    std::vector<std::pair<std::string, std::string>> calls;
    for (const auto& [id, url, leads_to] : refused) calls.emplace_back(id, url);
    for (const auto& [id, url] : through_gateway) calls.emplace_back(id, url);
    calls.emplace_back("blackhole", blackhole);
    calls.emplace_back("redirect", m_standin->url("/hop-neighbour"));
    const std::string api = "openai-completions";
    queue_turns(fetches(calls));
    auto agent = start_agent(host_init(m_session, api, base_url(api)));  // loopback allowed, as in tests
    agent->prompt("Read the pages.");
    ASSERT_TRUE(agent->wait_event("run_end", 20s)) << agent->stderr_text();

    auto results = tool_results(*agent);
    for (const auto& [id, url, leads_to] : refused) {
        SCOPED_TRACE(id);
        EXPECT_EQ(results[id], "web_fetch doesn’t reach " + url + ": it leads to " + leads_to +
                                   ", on this machine or a network beside it rather than on the web.");
    }
    for (const auto& [id, url] : through_gateway) {
        SCOPED_TRACE(id);
        EXPECT_EQ(results[id], "HTTP 200 from " + url + "\n\n" + neighbours_secret);
    }
    EXPECT_EQ(results["redirect"], "web_fetch doesn’t reach " + redirected + ": it leads to 2a05:d000:1::1, " + beside +
                                       ", on this machine or a network beside it rather than on the web.");
    // A route that reaches nothing leads nowhere local: the connection fails.
    EXPECT_TRUE(results["blackhole"].starts_with("Couldn’t fetch " + blackhole + ": ")) << results["blackhole"];
    EXPECT_EQ(neighbour.server->served, 3 + 2);  // the test's own requests and the web's pages alone
    EXPECT_EQ(own.served, 1);
}

}  // namespace
}  // namespace pellora::agent::testing
