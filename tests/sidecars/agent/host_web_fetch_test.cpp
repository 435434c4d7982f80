// web_fetch reads the web, not this machine nor the networks beside it: the
// address it connects to is checked, at every hop, so a local service's page
// is read neither by its address, nor through a name that resolves there, nor
// through a redirect.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <thread>

#include "agent/fixtures/host_fixture.hpp"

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

constexpr const char* inside_namespace = "WEB_FETCH_TEST_IN_NAMESPACE";

// An address this machine holds outside the refused ranges (the global IPv6
// address most desktops get, a cloud desktop's public IPv4, a name that
// resolves to either) reaches whatever listens on all interfaces, so it is
// refused too, and the tests' loopback hook doesn't let it through. The
// test runs again in a network namespace of its own (and a mount namespace
// for its own /etc/hosts), where an interface (a dummy one, or one end of a
// virtual pair where the kernel has no dummy) holds such addresses.
TEST_F(HostTest, WebFetchRefusesThisMachinesOwnAddresses) {
    if (!std::getenv(inside_namespace)) {
        const std::string unshare = ::geteuid() == 0 ? "unshare --net --mount" : "unshare --user --map-root-user --net --mount";
        if (std::system((unshare + " true 2>/dev/null").c_str()) != 0 || std::system("command -v ip >/dev/null") != 0)
            GTEST_SKIP() << "this account can make no network namespace here (or ip is missing)";
        std::ofstream(m_root / "hosts") << "127.0.0.1 localhost\n11.22.33.44 own-v4.test\n2a05:d000::5 own-v6.test\n";
        const std::string setup =
            "mount --bind " + (m_root / "hosts").string() +
            " /etc/hosts && ip link set lo up && "
            "{ ip link add pl0 type dummy 2>/dev/null || ip link add pl0 type veth peer name pl1; } && "
            "ip addr add 11.22.33.44/24 dev pl0 && ip -6 addr add 2a05:d000::5/64 dev pl0 nodad && "
            "ip link set pl0 up && { ip link set pl1 up 2>/dev/null; true; } && "
            "exec \"$0\" --gtest_filter=HostTest.WebFetchRefusesThisMachinesOwnAddresses";
        const std::string command = std::string(inside_namespace) + "=1 " + unshare + " sh -c '" + setup + "' " +
                                    std::filesystem::read_symlink("/proc/self/exe").string() + " 2>&1";
        FILE* inner = ::popen(command.c_str(), "r");
        ASSERT_NE(inner, nullptr);
        std::string said;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, inner)) > 0;) said.append(buffer, n);
        EXPECT_EQ(::pclose(inner), 0) << said;
        EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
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

}  // namespace
}  // namespace pellora::agent::testing
