// Turns of the real agent against the provider stand-in, in every family.
#include "agent/fixtures/host_fixture.hpp"

namespace pellora::agent::testing {
namespace {

struct PolicyCase {
    std::string api;
    std::string decision;
    std::string wait_decision;
    bool tool_runs;
};

// Each row is one whole turn with an agent of its own: the scripted answers are queued, the prompt
// is sent, and after run_end the events, the stored entries, the shell's recorded calls and the
// provider's requests are compared with the row.
TEST_F(HostTest, TurnsInEveryFamilyStreamThinkingAndTextAndRunAToolOnlyWhenThePolicyAllows) {
    const PolicyCase cases[] = {
        {"openai-completions", "allow", "", true},
        {"anthropic-messages", "allow", "", true},
        {"openai-responses", "allow", "", true},
        {"anthropic-messages", "deny", "", false},
        {"openai-completions", "ask", "allow", true},
        {"anthropic-messages", "ask", "deny", false},
    };
    // The word stands in neither the prompt nor the scripted answers, so finding it in a tool
    // result or a request body shows that the file was really read.
    write_file("notes.txt", "The secret word is tangerine.\n");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.api + " " + row.decision + " " + row.wait_decision);
        ASSERT_TRUE(m_standin->reset());
        std::error_code ignored;
        std::filesystem::remove_all(m_session / ".pellora", ignored);
        m_shell.decision = row.decision;
        m_shell.wait_decision = row.wait_decision;
        {
            std::lock_guard guard(m_shell.lock);
            m_shell.requests.clear();
        }
        // One prompt takes two answers: the first ends in a call to read, the second closes the
        // turn once the call's result has gone back. A refused call also gets its second answer,
        // so two requests are expected in every row.
        queue_turns({{{"thinking", "Let me look at the notes."},
                      {"text", "Reading them now."},
                      {"toolCalls", {{{"id", "call_1"}, {"name", "read"}, {"arguments", {{"path", "notes.txt"}}}}}},
                      {"usage", {{"input", 120}, {"output", 30}}}},
                     {{"text", "All done."}, {"usage", {{"input", 200}, {"output", 10}}}}});

        auto agent = start_agent(host_init(m_session, row.api, base_url(row.api)));
        // The acknowledgement doesn't mean the turn is over, so the test waits for run_end before
        // it reads events and entries.
        auto ack = agent->wait_ack(agent->prompt("What do my notes say?"));
        ASSERT_TRUE(ack);
        EXPECT_TRUE(ack->value("ok", false));
        ASSERT_TRUE(agent->wait_event("run_end")) << agent->stderr_text() << agent->lines().dump();

        json events = agent->events();
        bool thinking = false, text = false;
        for (const auto& event : events)
            if (event.value("type", "") == "message_update")
                for (const auto& change : event["changes"]) {
                    // The flags gather over all updates, since thinking and text may arrive in
                    // different ones.
                    thinking |= change.value("type", "") == "thinking_delta";
                    text |= change.value("type", "") == "text_delta";
                }
        EXPECT_TRUE(thinking);
        EXPECT_TRUE(text);

        json entries = agent->entries();
        std::vector<std::string> kinds;
        json result, last;
        for (const auto& entry : entries) {
            std::string kind = entry.value("kind", "");
            // Approval steps share one kind and differ by the type in their data, so the type is
            // appended, as in "pellora.event:approval_asked", to make their order comparable.
            if (kind == "pellora.event") kind += ":" + entry["data"].value("type", "");
            kinds.push_back(kind);
            if (kind == "pi.tool-result") result = entry["model"][0];
            // Each assistant entry replaces the one before, which leaves the closing answer rather
            // than the one that called the tool.
            if (kind == "pi.assistant") last = entry["model"][0];
        }
        std::vector<std::string> expected = {"pi.user", "pi.assistant"};
        // The question and its answer belong between the call and its result: an "ask" row has six
        // entries, the others four.
        if (row.decision == "ask") expected.insert(expected.end(), {"pellora.event:approval_asked", "pellora.event:approval_answered"});
        expected.insert(expected.end(), {"pi.tool-result", "pi.assistant"});
        EXPECT_EQ(kinds, expected);
        // A missing isError reads as true, so a tool that ran must say false outright.
        EXPECT_EQ(result.value("isError", true), !row.tool_runs);
        // A call that didn't run says so in its details; one that ran has none.
        EXPECT_EQ(result.contains("details") && result["details"].value("ran", true) == false, !row.tool_runs);
        EXPECT_EQ(result.dump().find("tangerine") != std::string::npos, row.tool_runs);
        EXPECT_EQ(last.value("stopReason", ""), "stop");

        // The policy was asked about exactly this call.
        auto decides = m_shell.of("policy.decide");
        ASSERT_EQ(decides.size(), 1u);
        EXPECT_EQ(decides[0].value("callId", ""), "call_1");
        EXPECT_EQ(decides[0].value("tool", ""), "read");
        EXPECT_EQ(decides[0]["args"].value("path", ""), "notes.txt");
        EXPECT_EQ(decides[0].value("depth", -1), 0);
        EXPECT_EQ(m_shell.of("policy.wait").size(), row.decision == "ask" ? 1u : 0u);

        // The key went as the family's header, and the tool's result went back.
        auto requests = chat_requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& request : requests) {
            if (row.api == "anthropic-messages") {
                EXPECT_EQ(request["headers"].value("x-api-key", ""), test_key);
                EXPECT_FALSE(request["headers"].contains("authorization"));
            } else {
                EXPECT_EQ(request["headers"].value("authorization", ""), "Bearer " + test_key);
            }
        }
        EXPECT_EQ(requests[1].value("body", "").find("tangerine") != std::string::npos, row.tool_runs);

        auto usage = agent->wait_event("usage_changed");
        ASSERT_TRUE(usage);
        // Only a count above zero under m1 is required, not the sum of both answers, 120 + 200 =
        // 320.
        EXPECT_GT((*usage)["usage"]["models"]["m1"].value("input", 0), 0);

        // Event lines are numbered without gaps after the first snapshot.
        std::int64_t seq = 0;
        for (const auto& line : agent->lines())
            if (line.value("kind", "") == "events") {
                // The number is raised before it is compared, so the first events line must carry
                // 1 and the next 2. A line without seq reads as -1 and fails.
                EXPECT_EQ(line.value("seq", -1), ++seq);
            }
        EXPECT_EQ(agent->stderr_text().find(test_key), std::string::npos);
    }
}

TEST_F(HostTest, ErrorAnswersEndTheTurnWithTheStatusFirst) {
    struct ErrorCase {
        std::string api;
        int status;
        std::string body;
    };
    const ErrorCase cases[] = {
        {"openai-completions", 429, R"({"error":{"type":"rate_limit","message":"slow down"}})"},
        {"anthropic-messages", 500, R"({"type":"error","error":{"type":"api_error","message":"boom"}})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.status);
        ASSERT_TRUE(m_standin->reset());
        std::string path = row.api == "anthropic-messages" ? "/anthropic/v1/messages" : "/openai/v1/chat/completions";
        // The answer carries a retry-after header, yet the single request expected at the end
        // shows that the agent doesn't act on it by asking again.
        ASSERT_TRUE(m_standin->script({{"method", "POST"}, {"path", path}, {"status", row.status},
                                       {"headers", {{"retry-after", "7"}}}, {"body", json::parse(row.body)}}));
        auto agent = start_agent(host_init(m_session, row.api, base_url(row.api)));
        agent->prompt("Hello?");
        ASSERT_TRUE(agent->wait_event("run_end")) << agent->stderr_text() << agent->lines().dump();
        json answer;
        for (const auto& entry : agent->entries())
            if (entry.value("kind", "") == "pi.assistant") answer = entry["model"][0];
        EXPECT_EQ(answer.value("stopReason", ""), "error");
        std::string message = answer.value("errorMessage", "");
        EXPECT_TRUE(message.starts_with(std::to_string(row.status) + ": {")) << message;
        // The prefix, such as "429: ", is five characters long, which holds for three-digit
        // statuses. Comparing parsed JSON leaves spacing and key order out of it.
        EXPECT_EQ(json::parse(message.substr(5)), json::parse(row.body));
        EXPECT_EQ(chat_requests().size(), 1u);  // no repeat on its own
    }
}

// The app hands a service of the catalogue over without an address: the
// agent takes the one it knows, which the tests' variable points at the
// stand-in, in both families catalogue services speak.
TEST_F(HostTest, ACatalogueServiceIsReachedWhereTheTestsVariablePointsIt) {
    // The id is a std::string so that the == below compares text, not pointers.
    for (const std::string id : {"openai", "anthropic"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(m_standin->reset());
        std::error_code ignored;
        std::filesystem::remove_all(m_session / ".pellora", ignored);
        const std::string api = id == "anthropic" ? "anthropic-messages" : "openai-completions";
        queue_turns({{{"text", "Hello from the stand-in."}, {"usage", {{"input", 10}, {"output", 5}}}}});
        json init = host_init(m_session, api, "");
        // The provider entry, the model and the side model must all carry the same id.
        init["providers"][0]["id"] = id;
        init["model"]["provider"] = id;
        init["sideModel"]["provider"] = id;
        const json bases = {{id, base_url(api) + "/"}};
        auto agent = start_agent(init, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "PELLORA_PROVIDER_BASES=" + bases.dump()});
        agent->prompt("Hello?");
        ASSERT_TRUE(agent->wait_event("run_end")) << agent->stderr_text() << agent->lines().dump();
        json answer;
        for (const auto& entry : agent->entries())
            if (entry.value("kind", "") == "pi.assistant") answer = entry["model"][0];
        EXPECT_EQ(answer.value("stopReason", ""), "stop") << answer;
        EXPECT_NE(answer.dump().find("Hello from the stand-in."), std::string::npos) << answer;
        EXPECT_EQ(chat_requests().size(), 1u);
    }
}

TEST_F(HostTest, AbortStopsAnAnswerThatIsStillStreaming) {
    // The 30-second stall outlasts the limits of 4 and 5 seconds below, so a run_end in time comes
    // from the abort and not from the answer finishing.
    queue_turns({{{"text", "one two three four five six"}, {"pieces", 6}, {"stallAfterEvents", 3}, {"stallMs", 30000}}});
    auto agent = start_agent(host_init(m_session, "openai-completions", base_url("openai-completions")));
    agent->prompt("Count slowly.");
    // Aborting only after the first update makes sure there is partial text to keep.
    ASSERT_TRUE(agent->wait_event("message_update"));
    auto started = std::chrono::steady_clock::now();
    auto ack = agent->wait_ack(agent->command("abort"));
    ASSERT_TRUE(ack);
    EXPECT_TRUE(ack->value("ok", false));
    ASSERT_TRUE(agent->wait_event("run_end", 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    json answer;
    for (const auto& entry : agent->entries())
        if (entry.value("kind", "") == "pi.assistant") answer = entry["model"][0];
    EXPECT_EQ(answer.value("stopReason", ""), "aborted");
    EXPECT_NE(answer.dump().find("one"), std::string::npos);  // what came before the stop stays
}

TEST_F(HostTest, AnInterfaceTheAgentDoesNotSpeakFailsTheTurnWithAClearMessage) {
    // The address is a working one, so the empty request list at the end shows that the
    // interface's name alone stopped the turn before anything was sent.
    auto agent = start_agent(host_init(m_session, "google-generative-ai", base_url("openai-completions")));
    agent->prompt("Hello?");
    ASSERT_TRUE(agent->wait_event("run_end")) << agent->stderr_text() << agent->lines().dump();
    json answer;
    for (const auto& entry : agent->entries())
        if (entry.value("kind", "") == "pi.assistant") answer = entry["model"][0];
    EXPECT_EQ(answer.value("stopReason", ""), "error");
    EXPECT_NE(answer.value("errorMessage", "").find("“google-generative-ai” isn’t supported"), std::string::npos);
    EXPECT_TRUE(chat_requests().empty());
}

}  // namespace
}  // namespace pellora::agent::testing
