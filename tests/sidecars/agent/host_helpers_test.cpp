// A helper started with the task tool: its calls carry the helper's marks,
// and what it read from the web is reported before it is fetched.
#include "agent/fixtures/host_fixture.hpp"

namespace pellora::agent::testing {
namespace {

TEST_F(HostTest, AResearchHelperFetchesTheWebUnderItsOwnMarksAndReportsBack) {
    const std::string api = "openai-completions";
    const std::string page = m_standin->url("/openai/v1/models");
    queue_turns({{{"toolCalls", {{{"id", "t1"}, {"name", "task"}, {"arguments", {{"prompt", "Which models are there?"}, {"profile", "research"}}}}}}},
                 {{"toolCalls", {{{"id", "h1"}, {"name", "web_fetch"}, {"arguments", {{"url", page}}}}}}},
                 {{"text", "Report: the page lists gpt-5."}},
                 {{"text", "The helper found gpt-5."}}});
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    agent->prompt("Find out which models there are.");
    ASSERT_TRUE(agent->wait_event("run_end", 20s)) << agent->stderr_text();

    auto decides = m_shell.of("policy.decide");
    ASSERT_EQ(decides.size(), 2u);
    EXPECT_EQ(decides[0].value("tool", ""), "task");
    EXPECT_EQ(decides[0].value("depth", -1), 0);
    EXPECT_FALSE(decides[0].contains("trigger"));
    EXPECT_EQ(decides[1].value("tool", ""), "web_fetch");
    EXPECT_EQ(decides[1].value("trigger", ""), "child");
    EXPECT_EQ(decides[1].value("depth", -1), 1);
    EXPECT_EQ(decides[1].value("profile", ""), "research");

    auto taints = m_shell.of("taint.report");
    ASSERT_EQ(taints.size(), 1u);
    EXPECT_EQ(taints[0].value("source", ""), "web_fetch");
    EXPECT_EQ(taints[0].value("detail", ""), page);

    json task_result;
    for (const auto& entry : agent->entries())
        if (entry.value("kind", "") == "pi.tool-result") task_result = entry["model"][0];
    EXPECT_EQ(task_result.value("toolCallId", ""), "t1");
    EXPECT_EQ(task_result["content"][0].value("text", ""), "Report: the page lists gpt-5.");
    EXPECT_FALSE(task_result["details"].value("helper", "").empty());
    EXPECT_EQ(task_result["details"]["steps"], json::parse(R"([{"tool":"web_fetch","detail":")" + page + R"("}])"));

    // The helper read the page the stand-in served: its second request holds it.
    auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[2].value("body", "").find("gpt-image-1"), std::string::npos);
    EXPECT_EQ(requests[1].value("body", "").find("\"name\":\"task\""), std::string::npos);  // no helpers of helpers
}

}  // namespace
}  // namespace pellora::agent::testing
