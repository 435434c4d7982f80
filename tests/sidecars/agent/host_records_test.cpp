// What the chat learns from the agent's own records: a view shown, a
// publication, and the web mark, whether the agent or one of its helpers
// read the web.
#include "agent/fixtures/host_fixture.hpp"

namespace pellora::agent::testing {
namespace {

// Makes one element of a toolCalls list rather than a whole reply, so that a test can put several
// calls into the same model turn.
json call(const std::string& id, const std::string& name, json arguments) {
    return {{"id", id}, {"name", name}, {"arguments", std::move(arguments)}};
}

// The data of the agent's "pellora.event" entries, in order.
std::vector<json> records(AgentHost& agent) {
    std::vector<json> out;
    for (const auto& entry : agent.entries())
        if (entry.value("kind", "") == "pellora.event") {
            // This has to be a copy, since the time is taken out of it before comparing. The time
            // differs from run to run; with it gone, a test can compare the whole list for
            // equality, which also catches an extra, missing or misplaced record.
            json data = entry["data"];
            data.erase("at");
            out.push_back(std::move(data));
        }
    return out;
}

TEST_F(HostTest, ViewsPublicationsAndTheFirstWebReadAreRecordedForTheChat) {
    const std::string api = "openai-completions";
    const std::string page = m_standin->url("/openai/v1/models");
    // Plays the shell's part for the requests this test cares about. The answers differ on
    // purpose: the view and the publication succeed and must leave records, the label action gets
    // a 404 and must leave none, and the bash command is first put to the person and then allowed.
    m_shell.answer_first = [&](const json& request) -> std::optional<json> {
        std::string op = request.value("op", "");
        std::string action = request.value("action", "");
        if (op == "pellora.call" && action == "view")
            return json{{"status", 200},
                        {"body", {{"ok", true},
                                  {"data", {{"view", {{"id", "v1"}, {"name", "plan"}, {"title", "Plan"}, {"kind", "page"}, {"file", "views/plan.html"}}},
                                            {"verb", "updated"}, {"message", "Updated “Plan” in the pellora panel (view plan)."}}}}}};
        // One publish call comes back with two outcomes, a request for d1 and a direct job for d2.
        // Each becomes a record of its own in the expected list.
        if (op == "pellora.call" && action == "publish")
            return json{{"status", 200},
                        {"body", {{"ok", true},
                                  {"data", {{"published", {{{"mode", "request"}, {"reason", "platform"}, {"contentId", "c1"}, {"requestId", "q1"}, {"destinationIds", {"d1"}}},
                                                           {{"mode", "direct"}, {"contentId", "c1"}, {"jobId", "j1"}, {"destinationIds", {"d2"}}}}},
                                            {"message", "…"}}}}}};
        if (op == "pellora.call" && action == "label")
            return json{{"status", 404}, {"body", {{"ok", false}, {"error", {{"code", "not_found"}}}}}};
        // Answering "ask" is what makes the agent send policy.wait for the same command, which is
        // answered just below.
        if (op == "policy.decide" && request.value("tool", "") == "bash")
            return json{{"decision", "ask"}, {"approval", {{"kind", "command"}, {"title", "Run curl?"}, {"command", "curl -s example.com"}}}};
        // Allowing a card that reads the web marks the conversation.
        if (op == "policy.wait")
            return json{{"answer", "allow"}, {"decision", "allow"}, {"taint", {{"source", "shell"}, {"detail", "curl -s example.com"}}}};
        return std::nullopt;
    };
    // All six calls come in a single model turn. The expected records follow the order of the
    // calls, so moving a call here means moving its records below.
    queue_turns({{{"toolCalls", {call("v", "pellora", {{"action", "view"}, {"args", {{"file", "views/plan.html"}, {"title", "Plan"}}}}),
                                 call("p", "pellora", {{"action", "publish"}, {"args", {{"contentId", "c1"}, {"destinationIds", {"d1", "d2"}}}}}),
                                 call("l", "pellora", {{"action", "label"}, {"args", {{"contentId", "c9"}, {"add", {"x"}}}}}),
                                 call("f1", "web_fetch", {{"url", page}}),
                                 call("f2", "web_fetch", {{"url", page + "?again"}}),
                                 call("b", "bash", {{"command", "echo fetched"}})}}},
                 {{"text", "Shown, published and read."}}});
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    ASSERT_TRUE(agent->turn("Show the plan, publish it and read the page.")) << agent->stderr_text();

    // The label call is absent because it was refused. The bash call gives three records in a row:
    // the card, the answer to it, and the mark that came with the answer.
    std::vector<json> expected = {
        {{"type", "view_shown"}, {"verb", "updated"}, {"viewId", "v1"}, {"name", "plan"}, {"title", "Plan"}},
        {{"type", "published"}, {"mode", "request"}, {"reason", "platform"}, {"contentId", "c1"}, {"requestId", "q1"}, {"destinationIds", {"d1"}}},
        {{"type", "published"}, {"mode", "direct"}, {"contentId", "c1"}, {"jobId", "j1"}, {"destinationIds", {"d2"}}},
        // The second page finds the conversation marked already.
        {{"type", "taint_set"}, {"source", "web_fetch"}, {"detail", page}, {"tool", "web_fetch"}},
        {{"type", "approval_asked"}, {"callId", "b"}, {"kind", "command"}, {"title", "Run curl?"}, {"command", "curl -s example.com"}},
        {{"type", "approval_answered"}, {"callId", "b"}, {"answer", "allow"}},
        {{"type", "taint_set"}, {"source", "shell"}, {"detail", "curl -s example.com"}, {"tool", "bash"}},
    };
    EXPECT_EQ(records(*agent), expected);
    // Reports to the shell are counted apart from records in the chat: there are two reports here,
    // against a single web_fetch record in the list above.
    EXPECT_EQ(m_shell.of("taint.report").size(), 2u);
}

// A command that runs without a card (the in-session command asking answer
// engines) marks the conversation too: the shell's "allow" says so.
TEST_F(HostTest, AnAllowedCommandThatMarksTheConversationIsRecorded) {
    const std::string api = "openai-completions";
    const std::string command = "pellora visibility ask --questions q.json";
    // The lambda holds command by reference. That works because command is declared before the
    // agent and so outlives it.
    m_shell.answer_first = [&](const json& request) -> std::optional<json> {
        // The decision is "allow" straight away, so no card is shown and the expected list holds
        // no approval_asked or approval_answered, just the mark.
        if (request.value("op", "") == "policy.decide")
            return json{{"decision", "allow"}, {"taint", {{"source", "shell"}, {"detail", command}}}};
        return std::nullopt;
    };
    queue_turns({{{"toolCalls", {call("b", "bash", {{"command", command}})}}}, {{"text", "Asked."}}});
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    ASSERT_TRUE(agent->turn("Ask the answer engines.")) << agent->stderr_text();
    // The extra parentheses around the vector are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(records(*agent), (std::vector<json>{{{"type", "taint_set"}, {"source", "shell"}, {"detail", command}, {"tool", "bash"}}}));
}

TEST_F(HostTest, AResearchHelpersOwnWebSearchMarksTheConversationInTheFamiliesThatSearch) {
    for (const std::string api : {"anthropic-messages", "openai-responses"}) {
        SCOPED_TRACE(api);
        ASSERT_TRUE(m_standin->reset());
        std::error_code ignored;
        // With the error_code overload a failed removal doesn't throw.
        std::filesystem::remove_all(m_session / ".pellora", ignored);
        {
            // The shell's request list is guarded by this lock, so it is held while the list is
            // emptied, and only for that long.
            std::lock_guard guard(m_shell.lock);
            m_shell.requests.clear();
        }
        // The replies go in turn to the agent, which starts the helper, then to the helper, which
        // searches and reports, and then to the agent again for its closing words.
        queue_turns({{{"toolCalls", {call("t1", "task", {{"prompt", "What do tangerines cost?"}, {"profile", "research"}})}}},
                     {{"webSearch", {{"query", "tangerine prices"}, {"results", {{{"title", "Prices"}, {"url", "https://example.com/p"}}}}}},
                      {"text", "Report: cheap this week."}},
                     {{"text", "They are cheap this week."}}});
        auto agent = start_agent(host_init(m_session, api, base_url(api)));
        ASSERT_TRUE(agent->turn("Find out what tangerines cost.")) << agent->stderr_text();

        auto reports = m_shell.of("taint.report");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].value("source", ""), "web_search");
        EXPECT_EQ(reports[0].value("detail", ""), "tangerine prices");
        // The helper field, holding the profile from the task call, is what sets this record apart
        // from a search by the agent itself.
        EXPECT_EQ(records(*agent), (std::vector<json>{{{"type", "taint_set"}, {"source", "web_search"}, {"detail", "tangerine prices"},
                                                       {"tool", "web_search"}, {"helper", "research"}}}));
        // The helper was offered the provider's search; the agent's own
        // request went out before any search.
        auto requests = chat_requests();
        ASSERT_EQ(requests.size(), 3u);
        // Index 1 is the helper's request, because the agent's own request that started it came
        // first.
        EXPECT_NE(requests[1].value("body", "").find("web_search"), std::string::npos);
    }
}

}  // namespace
}  // namespace pellora::agent::testing
