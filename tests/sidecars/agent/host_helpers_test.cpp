// A helper started with the task tool: its calls carry the helper's marks,
// and what it read from the web is reported before it is fetched.
#include "agent/fixtures/host_fixture.hpp"

namespace pellora::agent::testing {
namespace {

// The agent and its helper draw on one queue of scripted answers, so the four turns stand in the
// order the requests are made: the agent asks for the task, the helper asks for the page, the
// helper reports, the agent answers. A turn out of place would give one of them the other's words.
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
    // Exactly two decisions are asked for: the task at depth 0, then the helper's fetch at depth
    // 1. The trigger and the profile tell the helper's call apart, so the agent's own call must
    // come without a trigger.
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

    // A later tool result overwrites an earlier one here, so the id checked below also shows that
    // the last one kept is the task's and not the helper's own fetch.
    json task_result;
    for (const auto& entry : agent->entries())
        if (entry.value("kind", "") == "pi.tool-result") task_result = entry["model"][0];
    EXPECT_EQ(task_result.value("toolCallId", ""), "t1");
    EXPECT_EQ(task_result["content"][0].value("text", ""), "Report: the page lists gpt-5.");
    EXPECT_FALSE(task_result["details"].value("helper", "").empty());
    // The whole list is compared, so a second step or a member besides tool and detail fails too.
    EXPECT_EQ(task_result["details"]["steps"], json::parse(R"([{"tool":"web_fetch","detail":")" + page + R"("}])"));

    // The helper read the page the stand-in served: its second request holds it.
    auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 4u);
    // No scripted turn names gpt-image-1, so the helper's second request can have it only from the
    // fetched page.
    EXPECT_NE(requests[2].value("body", "").find("gpt-image-1"), std::string::npos);
    EXPECT_EQ(requests[1].value("body", "").find("\"name\":\"task\""), std::string::npos);  // no helpers of helpers
}

// The first process fails the helper and leaves its task held; the second retries it. The id of
// the tool call, t1, is the task's id throughout, also across the restart.
TEST_F(HostTest, AHelperThatCantStartIsHeldAfterFiveTriesAndRunsAgainWhenRetriedAfterARestart) {
    const std::string api = "anthropic-messages";
    // The helper's requests meet a provider that is down; the agent's own
    // first answer (which asks for the helper) got through before.
    m_shell.before_answer = [this](const json& request) {
        // The five 503s are set up while the agent waits for the decision on the task. Its first
        // request is answered by then and the helper hasn't started, so the helper meets all five
        // and the agent's next request gets the queued turn. Set up earlier, they would hit the
        // agent's own first request.
        if (request.value("op", "") == "policy.decide" && request.value("tool", "") == "task") {
            EXPECT_TRUE(m_standin->script({{"method", "POST"}, {"path", "/anthropic/v1/messages"}, {"status", 503},
                                           {"body", {{"error", {{"message", "overloaded"}}}}}, {"times", 5}}));
        }
    };
    queue_turns({{{"toolCalls", {{{"id", "t1"}, {"name", "task"}, {"arguments", {{"prompt", "Check the notes."}, {"profile", "reviewer"}}}}}}},
                 {{"text", "The helper is held; you can retry it."}}});
    {
        auto agent = start_agent(host_init(m_session, api, base_url(api)));
        agent->prompt("Have a helper check the notes.");
        ASSERT_TRUE(agent->wait_event("run_end", 30s)) << agent->stderr_text();
        EXPECT_EQ(chat_requests().size(), 7u);  // the agent, five tries of the helper, the agent again

        json parked, result;
        for (const auto& entry : agent->entries()) {
            if (entry.value("kind", "") == "pellora.event" && entry["data"].value("type", "") == "task_parked") parked = entry["data"];
            if (entry.value("kind", "") == "pi.tool-result") result = entry["model"][0];
        }
        EXPECT_EQ(parked.value("taskId", ""), "t1");
        EXPECT_EQ(parked.value("kind", ""), "task");
        EXPECT_EQ(parked.value("about", ""), "Check the notes.");
        EXPECT_NE(parked.value("error", "").find("503"), std::string::npos) << parked.dump();
        // The failure reaches the model as an error result that names the held task, so the
        // agent's turn goes on to its second answer instead of failing along with the helper.
        EXPECT_TRUE(result.value("isError", false));
        EXPECT_EQ(result["details"].value("taskId", ""), "t1");
        EXPECT_NE(result["content"][0].value("text", "").find("held as task t1"), std::string::npos) << result.dump();

        auto unknown = agent->wait_ack(agent->command("retry_task", {{"taskId", "t9"}}));
        ASSERT_TRUE(unknown);
        EXPECT_EQ((*unknown)["error"].value("code", ""), "not_found");
        agent->command("shutdown");
        EXPECT_EQ(agent->wait_exit(), 0);
    }

    // A new process of the agent still holds the task; a retry runs the
    // helper in the background, and its report comes back as a message.
    queue_turns({{{"text", "Report: the notes are fine."}}, {{"text", "The helper says the notes are fine."}}});
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    // Counted before the retry is sent, so that the wait below takes only a run_end that comes
    // after it.
    std::size_t from = agent->lines().size();
    auto retried = agent->wait_ack(agent->command("retry_task", {{"taskId", "t1"}}));
    ASSERT_TRUE(retried);
    ASSERT_TRUE(retried->value("ok", false)) << retried->dump();
    EXPECT_EQ((*retried)["result"].value("taskId", ""), "t1");
    ASSERT_TRUE(agent->wait_event("run_end", 20s, from)) << agent->stderr_text();

    json finished, report;
    std::vector<std::string> kinds;
    // These are the entries of the second process alone: the expected list below has nothing of
    // the first conversation.
    for (const auto& entry : agent->entries()) {
        std::string kind = entry.value("kind", "");
        // The suffix is added before the comparisons below, which look for the extended kind, such
        // as pellora.input:job.
        if (kind == "pellora.event") kind += ":" + entry["data"].value("type", "");
        if (kind == "pellora.input") kind += ":" + entry["data"].value("source", "");
        if (kind == "pellora.event:job_finished") finished = entry["data"];
        if (kind == "pellora.input:job") report = entry["model"][0]["content"][0];
        kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"pellora.event:task_retried", "pellora.event:job_finished",
                                               "pellora.input:job", "pi.assistant"}));
    // The two defaults differ, so a helper id missing on both sides fails instead of comparing
    // equal. In the same way, a missing "failed" counts as true in the next check.
    EXPECT_EQ(finished.value("helper", ""), (*retried)["result"].value("helper", "?"));
    EXPECT_FALSE(finished.value("failed", true));
    EXPECT_NE(report.value("text", "").find("Report: the notes are fine."), std::string::npos) << report.dump();
    // A retry that succeeded uses the task up: the same id is now as unknown as t9 was.
    auto again = agent->wait_ack(agent->command("retry_task", {{"taskId", "t1"}}));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["error"].value("code", ""), "not_found");
}

}  // namespace
}  // namespace pellora::agent::testing
