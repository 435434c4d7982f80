// web_fetch reads the web, not this machine nor the networks beside it: the
// address it connects to is checked, at every hop, so a local service's page
// is read neither by its address, nor through a name that resolves there, nor
// through a redirect.
#include <map>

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

}  // namespace
}  // namespace pellora::agent::testing
