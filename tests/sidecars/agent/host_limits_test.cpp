// What bounds a turn and a conversation: the step limit, summaries near the
// context limit, and keys read again after the shell says they changed.
#include "agent/fixtures/host_fixture.hpp"

namespace pellora::agent::testing {
namespace {

// Builds one whole queued model reply holding a single call to read. The id is the only part that
// varies, so the replies in a queue can be told apart.
json read_call(const std::string& id) {
    return {{"toolCalls", {{{"id", id}, {"name", "read"}, {"arguments", {{"path", "missing.txt"}}}}}}};
}

TEST_F(HostTest, ATurnEndsAfterItsStepLimitWithAStepLimitEvent) {
    const std::string api = "openai-completions";
    json init = host_init(m_session, api, base_url(api));
    // Three reads are queued against a limit of 2. Replies r1 and r2 use up both rounds and r3
    // must stay in the queue, so a limit that was ignored would show as a third request in the
    // count at the end.
    init["settings"]["stepLimit"] = 2;
    queue_turns({read_call("r1"), read_call("r2"), read_call("r3")});
    auto agent = start_agent(init);
    agent->prompt("Keep reading.");
    ASSERT_TRUE(agent->wait_event("run_end"));
    // The step limit event must be the very last entry, so the entries are read only once run_end
    // has come.
    json last = agent->entries().back();
    EXPECT_EQ(last.value("kind", ""), "pellora.event");
    EXPECT_EQ(last["data"].value("type", ""), "step_limit");
    EXPECT_EQ(last["data"].value("rounds", 0), 2);
    EXPECT_EQ(chat_requests().size(), 2u);
}

TEST_F(HostTest, OldEntriesAreSummarisedNearTheContextLimitAndTheSummaryGoesOn) {
    const std::string api = "anthropic-messages";
    json init = host_init(m_session, api, base_url(api));
    // The window is set small enough for the usage reported below to fill it: the first reply
    // reports 100 + 10 tokens, far from 1000, and the second 900 + 10, close to it.
    init["providers"][0]["models"][0]["contextWindow"] = 1000;
    // Replies are handed out in order to whichever request comes next. The third one therefore
    // answers the agent's own request for a summary, and the fourth answers "Go on.".
    queue_turns({{{"text", "First answer about tangerines."}, {"usage", {{"input", 100}, {"output", 10}}}},
                 {{"text", "Second answer."}, {"usage", {{"input", 900}, {"output", 10}}}},
                 {{"text", "They talked about tangerines."}},
                 {{"text", "Third answer."}}});
    auto agent = start_agent(init);
    ASSERT_TRUE(agent->turn("Tell me about tangerines."));
    ASSERT_TRUE(agent->turn("And more?"));
    EXPECT_TRUE(agent->wait_event("compaction_start"));
    EXPECT_TRUE(agent->wait_event("compaction_end"));
    json summary;
    // Without a compaction entry, summary stays null and the is_object check stops the test before
    // summary["id"] is used.
    for (const auto& entry : agent->entries())
        if (entry.value("kind", "") == "pi.compaction") summary = entry;
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary.value("summary", ""), "They talked about tangerines.");

    // The summary sheet's detail: when, by which model, and what it replaced.
    auto detail = agent->wait_ack(agent->command("compaction_detail", {{"entryId", summary["id"]}}));
    ASSERT_TRUE(detail);
    ASSERT_TRUE(detail->value("ok", false)) << detail->dump();
    EXPECT_EQ((*detail)["result"], json({{"at", summary["at"]},
                                         {"model", "pq-standin/m1"},
                                         {"summary", "They talked about tangerines."},
                                         {"originals", {{{"role", "user"}, {"text", "Tell me about tangerines."}},
                                                        {{"role", "assistant"}, {"text", "First answer about tangerines."}}}}}));

    ASSERT_TRUE(agent->turn("Go on."));
    auto requests = chat_requests();
    // Three turns make four requests because the summary took one; index 3 is the request for "Go
    // on.".
    ASSERT_EQ(requests.size(), 4u);
    std::string last = requests[3].value("body", "");
    EXPECT_NE(last.find("They talked about tangerines."), std::string::npos);
    EXPECT_EQ(last.find("Tell me about tangerines."), std::string::npos);  // summarised away
    EXPECT_NE(last.find("And more?"), std::string::npos);                 // the last exchange is kept
}

TEST_F(HostTest, TheKeyIsReadAgainAfterTheShellSaysCredentialsChanged) {
    const std::string api = "openai-completions";
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    ASSERT_TRUE(agent->turn("One."));
    ASSERT_TRUE(agent->turn("Two."));
    // Two turns with one read show that the key is kept between turns.
    EXPECT_EQ(m_shell.of("cred.read").size(), 1u);
    // Waiting for the acknowledgement puts the change before the third turn, which must then cause
    // the second read.
    ASSERT_TRUE(agent->wait_ack(agent->command("credentials_changed")));
    ASSERT_TRUE(agent->turn("Three."));
    auto reads = m_shell.of("cred.read");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].value("providerId", ""), "pq-standin");
}

}  // namespace
}  // namespace pellora::agent::testing
