// The agent's tools as the model calls them, through the host against the
// provider stand-in: files written, edited and looked at, the app's own
// actions, and the provider's own web search.
#include "agent/fixtures/host_fixture.hpp"
#include "platform/processes/landlock_abi.hpp"
#include "confinement/confinement.hpp"

namespace pellora::agent::testing {
namespace {

// Wraps a single call as a whole model reply. Queuing one call per reply gives each tool a request
// of its own, which the request counts in these tests build on.
json tool_call(const std::string& id, const std::string& name, json arguments) {
    return {{"toolCalls", {{{"id", id}, {"name", name}, {"arguments", std::move(arguments)}}}}};
}

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects what the model was told by each tool, in entry order. With one call per reply, index 0
// belongs to the first queued call, index 1 to the second, and so on.
json tool_results(AgentHost& agent) {
    json out = json::array();
    for (const auto& entry : agent.entries())
        if (entry.value("kind", "") == "pi.tool-result") out.push_back(entry["model"][0]);
    return out;
}

TEST_F(HostTest, FilesAreWrittenEditedAndLookedAtAndTheImageGoesToTheModelInItsFamilysForm) {
    struct Case {
        std::string api;
        std::string image_form;  // how the picture shows in the next request
    };
    // These are looked for as plain text in the request body, so they depend on the order of the
    // JSON keys, which is alphabetical: media_type comes before type, and the outer type after the
    // source object. iVBORw0K is the base64 form of the first six bytes of the PNG signature.
    const Case cases[] = {{"openai-completions", R"("url":"data:image/png;base64,iVBORw0K)"},
                          {"anthropic-messages", R"("media_type":"image/png","type":"base64"},"type":"image")"}};
    // Only the eight signature bytes are those of a real PNG; what follows is plain text. The test
    // therefore covers how the file is passed on, not whether its pixels can be decoded.
    write_file("pic.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really pixels");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.api);
        ASSERT_TRUE(m_standin->reset());
        std::error_code ignored;
        std::filesystem::remove_all(m_session / ".pellora", ignored);
        // Removing the folder makes the write call create notes again in each pass, and keeps the
        // first family's plan.md from passing for the second's.
        std::filesystem::remove_all(m_session / "notes", ignored);
        // The order matters: edit works on the file that write has just made, turning "Draft one"
        // into "Draft two". The look comes last, so the picture can appear only in the fourth
        // request.
        queue_turns({tool_call("w1", "write", {{"path", "notes/plan.md"}, {"content", "Draft one\n"}}),
                     tool_call("e1", "edit", {{"path", "notes/plan.md"}, {"oldText", "one"}, {"newText", "two"}}),
                     tool_call("l1", "look", {{"path", "pic.png"}}),
                     {{"text", "A plan and a picture."}}});
        auto agent = start_agent(host_init(m_session, row.api, base_url(row.api)));
        ASSERT_TRUE(agent->turn("Write the plan, then look at the picture.")) << agent->stderr_text();

        EXPECT_EQ(read_text(m_session / "notes" / "plan.md"), "Draft two\n");
        json results = tool_results(*agent);
        ASSERT_EQ(results.size(), 3u);
        // The default is true, so a result that lacks the flag counts as an error and fails the
        // test. Tests that expect an error use false for the same reason.
        for (const auto& result : results) EXPECT_FALSE(result.value("isError", true)) << result.dump();
        EXPECT_EQ(results[2]["content"][1].value("mimeType", ""), "image/png");

        auto requests = chat_requests();
        ASSERT_EQ(requests.size(), 4u);
        // The third request carries the results of write and edit but not yet that of look, so
        // finding the picture there would mean it was sent before the model asked for it.
        EXPECT_EQ(requests[2].value("body", "").find("iVBORw0K"), std::string::npos);
        EXPECT_NE(requests[3].value("body", "").find(row.image_form), std::string::npos) << requests[3].value("body", "");
    }
}

TEST_F(HostTest, AModelThatTakesNoImagesIsNotShownOne) {
    write_file("pic.png", std::string("\x89PNG\r\n\x1a\n", 8));
    json init = host_init(m_session, "openai-completions", base_url("openai-completions"));
    // The model's inputs are narrowed to text. The file itself has the right signature, so the
    // refusal below comes from the model's settings and not from the picture.
    init["providers"][0]["models"][0]["input"] = {"text"};
    queue_turns({tool_call("l1", "look", {{"path", "pic.png"}}), {{"text", "I can't see it."}}});
    auto agent = start_agent(init);
    ASSERT_TRUE(agent->turn("Look at the picture.")) << agent->stderr_text();
    json results = tool_results(*agent);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].value("isError", false));
    EXPECT_EQ(results[0]["content"][0].value("text", ""), "The model in use can’t take images, so look can’t show this one.");
}

TEST_F(HostTest, AFailedToolNamesItsFailureForTheChatAndTheModelKeepsItsSentence) {
    write_file("plan.md", "Draft one\n");
    // Each call fails in its own way: "three" doesn't occur in "Draft one", missing.md was never
    // written, and the write has no content argument.
    queue_turns({tool_call("e1", "edit", {{"path", "plan.md"}, {"oldText", "three"}, {"newText", "four"}}),
                 tool_call("r1", "read", {{"path", "missing.md"}}),
                 tool_call("w1", "write", {{"path", "notes.md"}}),
                 {{"text", "None of that worked."}}});
    auto agent = start_agent(host_init(m_session, "openai-completions", base_url("openai-completions")));
    ASSERT_TRUE(agent->turn("Fix the plan.")) << agent->stderr_text();
    json results = tool_results(*agent);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results) EXPECT_TRUE(result.value("isError", false)) << result.dump();
    EXPECT_EQ(results[0]["content"][0].value("text", ""), "The text to replace isn’t in plan.md.");
    EXPECT_EQ(results[0]["details"]["failure"], (json{{"code", "text_not_found"}, {"path", "plan.md"}}));
    // The reason is checked only for being there, not for its wording, so code, path and reason
    // are compared one by one instead of as a whole object.
    const json& unread = results[1]["details"]["failure"];
    EXPECT_EQ(unread.value("code", ""), "read_failed");
    EXPECT_EQ(unread.value("path", ""), "missing.md");
    EXPECT_FALSE(unread.value("reason", "").empty());
    // Comparing the whole object also shows that this failure carries no path, unlike the two
    // before it.
    EXPECT_EQ(results[2]["details"]["failure"], (json{{"code", "no_content"}}));
}

// A refusal reaches the model as the app answered it, and the chat as the
// failed action with the app's reason.
TEST_F(HostTest, TheAppsOwnActionsGoToTheShellAndItsRefusalsReachTheModelAsFailures) {
    struct Case {
        json answer;
        bool is_error;
        std::string text;
        json details;
    };
    // An error can still carry publications that went through as requests. This one is put in the
    // third case's error details and is what turns its requested flag to true; the second case has
    // no such details and expects false.
    const json published = {{"published", {{{"mode", "request"}, {"requestId", "r1"}}}}};
    // The expected text is the answer's body as compact JSON with sorted keys, without the status.
    // The reason comes from the error's message: "No such account." in the third case, and empty
    // in the second, which has none.
    const Case cases[] = {
        {{{"status", 200}, {"body", {{"ok", true}, {"data", {{"view", {{"id", "v1"}}}}}}}}, false, R"({"data":{"view":{"id":"v1"}},"ok":true})", nullptr},
        {{{"status", 403}, {"body", {{"ok", false}, {"error", {{"code", "not_allowed"}}}}}}, true, R"({"error":{"code":"not_allowed"},"ok":false})",
         {{"failure", {{"code", "action_failed"}, {"action", "view"}, {"reason", ""}, {"requested", false}}}}},
        {json{{"status", 404}, {"body", {{"ok", false}, {"error", {{"code", "not_found"}, {"message", "No such account."}, {"details", published}}}}}},
         true, R"({"error":{"code":"not_found","details":{"published":[{"mode":"request","requestId":"r1"}]},"message":"No such account."},"ok":false})",
         {{"failure", {{"code", "action_failed"}, {"action", "view"}, {"reason", "No such account."}, {"requested", true}}}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.answer.dump());
        ASSERT_TRUE(m_standin->reset());
        std::error_code ignored;
        std::filesystem::remove_all(m_session / ".pellora", ignored);
        {
            // The shell's requests are cleared under its lock, so that the single pellora.call
            // expected below is the one from this pass.
            std::lock_guard guard(m_shell.lock);
            m_shell.requests.clear();
        }
        m_shell.pellora_answer = row.answer;
        queue_turns({tool_call("p1", "pellora", {{"action", "view"}, {"args", {{"file", "views/a.html"}}}}), {{"text", "Shown."}}});
        // The 1234 is an arbitrary figure that is easy to recognise: it goes in with the agent's
        // settings and must come out as waitMs in the call to the shell.
        auto agent = start_agent(host_init(m_session, "anthropic-messages", base_url("anthropic-messages"), "clean", 1234));
        ASSERT_TRUE(agent->turn("Show the page.")) << agent->stderr_text();

        auto calls = m_shell.of("pellora.call");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].value("action", ""), "view");
        EXPECT_EQ(calls[0]["args"], json({{"file", "views/a.html"}}));
        EXPECT_EQ(calls[0].value("callId", ""), "p1");
        EXPECT_EQ(calls[0].value("waitMs", 0), 1234);
        json results = tool_results(*agent);
        ASSERT_EQ(results.size(), 1u);
        // The default is the opposite of what is expected, so a result without the flag fails in
        // either direction.
        EXPECT_EQ(results[0].value("isError", !row.is_error), row.is_error);
        EXPECT_EQ(results[0]["content"][0].value("text", ""), row.text);
        // A result without details reads as null here, which is equal to the nullptr of the first
        // case.
        EXPECT_EQ(results[0].value("details", json()), row.details);
    }
}

TEST_F(HostTest, AnthropicsOwnWebSearchIsReportedAsTaintAndItsResultsGoBackWithTheHistory) {
    const std::string api = "anthropic-messages";
    // One reply holds both the search and the text, so the provider's search needs no second
    // request: two turns make exactly two requests.
    queue_turns({{{"webSearch", {{"query", "pellora pricing"}, {"results", {{{"title", "Pricing"}, {"url", "https://example.com/p"}}}}}},
                  {"text", "It costs little."}},
                 {{"text", "As I found before."}}});
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    ASSERT_TRUE(agent->turn("What does pellora cost?")) << agent->stderr_text();
    ASSERT_TRUE(agent->turn("And again?")) << agent->stderr_text();

    auto taints = m_shell.of("taint.report");
    ASSERT_EQ(taints.size(), 1u);
    EXPECT_EQ(taints[0].value("source", ""), "web_search");
    EXPECT_EQ(taints[0].value("detail", ""), "pellora pricing");
    // A search done by the provider is reported after the fact, so there is no tool call for the
    // shell to decide on.
    EXPECT_TRUE(m_shell.of("policy.decide").empty()) << "the provider searched by itself";

    auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    json first = json::parse(requests[0].value("body", ""));
    EXPECT_NE(first["tools"].dump().find(R"({"max_uses":5,"name":"web_search","type":"web_search_20250305"})"), std::string::npos);
    // The second request repeats the conversation so far. Index 0 is the person's first question
    // and index 1 the agent's answer to it, which is why at least two messages are required before
    // indexing.
    json history = json::parse(requests[1].value("body", ""))["messages"];
    ASSERT_GE(history.size(), 2u);
    json said = history[1]["content"];
    // The answer must go back as three blocks in their first order: the search call, its results,
    // then the text. Sending the text alone would lose what the model had found.
    ASSERT_EQ(said.size(), 3u) << said.dump();
    EXPECT_EQ(said[0].value("type", ""), "server_tool_use");
    EXPECT_EQ(said[0]["input"], json({{"query", "pellora pricing"}}));
    EXPECT_EQ(said[1].value("type", ""), "web_search_tool_result");
    EXPECT_EQ(said[1]["content"][0].value("url", ""), "https://example.com/p");
    EXPECT_EQ(said[2].value("text", ""), "It costs little.");
}

TEST_F(HostTest, ACommandTheAllowlistAloneLetThroughRunsConfinedAndOneThePersonAllowedRunsAsItIs) {
    if (platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    const std::string api = "openai-completions";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // any command runs.
    std::ofstream(m_root / "secret.txt") << "TOP-SECRET-a71c\n";
    // Both paths lead out of the session folder, one for reading and one for writing. The
    // semicolon lets the echo run even when cat has been refused, so the two are tested
    // independently.
    const std::string command = "cat ../secret.txt; echo x > ../written.txt";
    struct Case {
        json confine;
        bool reaches_outside;
    };
    // The same command runs twice. With a confine object it must neither read nor write outside;
    // with null it must do both, which also proves that the command would work if nothing held it
    // back.
    const Case cases[] = {{{{"tainted", true}}, false}, {nullptr, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.confine.dump());
        ASSERT_TRUE(m_standin->reset());
        std::error_code ignored;
        // A file left by an earlier pass would make the exists check below true without the
        // command having written anything.
        std::filesystem::remove(m_root / "written.txt", ignored);
        m_shell.confine = row.confine;
        queue_turns({tool_call("b1", "bash", {{"command", command}}), {{"text", "Done."}}});
        auto agent = start_agent(host_init(m_session, api, base_url(api)));
        ASSERT_TRUE(agent->turn("Run it.")) << agent->stderr_text();

        json results = tool_results(*agent);
        ASSERT_EQ(results.size(), 1u);
        std::string printed = results[0]["content"][0].value("text", "");
        EXPECT_EQ(printed.find("TOP-SECRET-a71c") != std::string::npos, row.reaches_outside) << printed;
        EXPECT_EQ(std::filesystem::exists(m_root / "written.txt"), row.reaches_outside);
    }
}

// Where the agent can't make a cgroup for a command (PELLORA_COMMAND_CGROUP
// stands for such a machine), the shell's count of the line's commands shares
// the memory budget among them: each process gets its share for its data.
TEST_F(HostTest, TheShellsCountOfTheLinesCommandsSharesTheMemoryBudget) {
    if (platform::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    const std::string api = "openai-completions";
    // The expected shares are worked out from the default limits, so they follow along if the
    // default budget changes.
    const RunLimits limits;
    struct Case {
        json answer;
        std::uint64_t each;
    };
    // The first case divides the budget by 4 under confinement, the second by 2 with limits alone,
    // and the third gives no count, so the one process gets the whole budget.
    const Case cases[] = {
        {{{"decision", "allow"}, {"confine", {{"tainted", false}, {"programs", {"grep"}}}}, {"segments", 4}}, limits.memory_bytes / 4},
        {{{"decision", "allow"}, {"limits", true}, {"segments", 2}}, limits.memory_bytes / 2},
        {{{"decision", "allow"}, {"confine", {{"tainted", false}, {"programs", {"grep"}}}}}, limits.memory_bytes},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.answer.dump());
        ASSERT_TRUE(m_standin->reset());
        // The lambda refers to this pass's row, so it is set again in each pass before the agent
        // starts.
        m_shell.answer_first = [&](const json& request) -> std::optional<json> {
            if (request.value("op", "") == "policy.decide") return row.answer;
            return std::nullopt;
        };
        // /proc/self is the grep process itself, so the line it prints shows the limit that was
        // really applied to a command the agent started.
        queue_turns({tool_call("b1", "bash", {{"command", "grep 'Max data size' /proc/self/limits"}}), {{"text", "Done."}}});
        auto agent = start_agent(host_init(m_session, api, base_url(api)),
                                 {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "PELLORA_COMMAND_CGROUP=none"});
        ASSERT_TRUE(agent->turn("Run it.")) << agent->stderr_text();
        json results = tool_results(*agent);
        ASSERT_EQ(results.size(), 1u);
        std::string printed = results[0]["content"][0].value("text", "");
        // The spaces on both sides keep the number from matching as part of a longer one.
        EXPECT_NE(printed.find(" " + std::to_string(row.each) + " "), std::string::npos) << printed;
    }
}

TEST_F(HostTest, TheOpenAiFamilyIsOfferedNoWebSearch) {
    const std::string api = "openai-completions";
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    ASSERT_TRUE(agent->turn("Hello?")) << agent->stderr_text();
    auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The whole request body is searched, so the name must be missing from the instructions and
    // messages as well as from the list of tools.
    EXPECT_EQ(requests[0].value("body", "").find("web_search"), std::string::npos);
}

}  // namespace
}  // namespace pellora::agent::testing
