/*
 * Runs single questions to a scripted agent through run_agent_ask, which starts the program, sends
 * it one init line, hands each line it sends back to a callback and returns when the run is over.
 * The outcome is either success or an AskError with a code and a message. The fixture collects the
 * callback's lines, while agent.received shows what went the other way, so a test can check both
 * directions after the call returns.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "chat_fixture.hpp"
#include "providers/agent_ask.hpp"

using namespace pellora::providers;
using namespace std::chrono_literals;
using nlohmann::json;
using pellora::testing::ScriptedAgent;
using pellora::testing::TempDir;

namespace {

class OneShot : public ::testing::Test {
protected:
    // Blocks until the agent is gone, so the callback may safely refer to the fixture. The body
    // carries a "t" of its own on purpose, to show that it can't replace the type of the init
    // line.
    std::expected<void, AskError> run(const std::string& script, std::chrono::milliseconds limit,
                                      std::function<bool()> cancelled = {}, AskCredentials credentials = {}) {
        agent.script(script);
        AgentAsk ask{agent.wrapper(), "draft", {{"question", "q"}, {"t", "other"}}, std::move(credentials),
                     std::move(cancelled), limit, [&](const json& line) { lines.push_back(line); }};
        return run_agent_ask(ask);
    }

    TempDir dir;
    ScriptedAgent agent{dir.path()};
    // Not cleared by run, so lines add up when a test runs several scripts.
    std::vector<json> lines;
};

// Once done has arrived the answer is complete, so reaching the 500 ms limit afterwards only stops
// the program and doesn't turn the result into a timeout.
TEST_F(OneShot, DoneWinsEvenWhenTheAgentThenHangsUntilTheDeadline) {
    const auto began = std::chrono::steady_clock::now();
    auto result = run("send {\"t\":\"draft\",\"n\":1}\nsend {\"t\":\"done\",\"n\":2}\nhang\n", 500ms);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["t"], "done");
    auto init = agent.received("init_ask");
    ASSERT_EQ(init.size(), 1u);
    // The "other" from the body is gone: t is init_ask, made from the kind of ask, and v is added.
    EXPECT_EQ(init[0], (json{{"t", "init_ask"}, {"v", 1}, {"question", "q"}}));
    EXPECT_EQ(agent.received("cmd").at(0), (json{{"t", "cmd"}, {"id", "c-stop"}, {"op", "cancel"}}));
}

// A later fatal line replaces an earlier one, so x and m2 win over no_provider and m1. Exit code 0
// without a done line is still a failure.
TEST_F(OneShot, EndingsTable) {
    struct Case {
        std::string script;
        std::string code, message;
        // Only the hanging agent meets the deadline; the others get one long
        // enough that a loaded machine starting the agent slowly doesn't.
        std::chrono::milliseconds limit = 10s;
    } cases[] = {
        {"send {\"t\":\"fatal\"}\nexit 1\n", "provider_error", "The pellora agent stopped."},
        {"send {\"t\":\"fatal\",\"code\":\"no_provider\",\"message\":\"m1\"}\nsend {\"t\":\"fatal\",\"code\":\"x\",\"message\":\"m2\"}\nexit 1\n",
         "x", "m2"},
        {"exit 0\n", "provider_error", "The pellora agent stopped before it finished."},
        {"hang\n", "timeout", "The pellora agent took too long and was stopped.", 300ms},
    };
    for (const auto& c : cases) {
        auto result = run(c.script, c.limit);
        ASSERT_FALSE(result) << c.script;
        EXPECT_EQ(result.error(), (AskError{c.code, c.message})) << c.script;
    }
}

TEST_F(OneShot, ACancelledRunThatIgnoresCancelIsKilledThreeSecondsLater) {
    // Set by the helper thread and read by the run through the callback, hence atomic.
    std::atomic<bool> cancel{false};
    std::thread([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    }).detach();
    const auto began = std::chrono::steady_clock::now();
    // The 60 s limit is far beyond the test's length, so only the cancel can end this run.
    auto result = run("hang\n", 60s, [&] { return cancel.load(); });
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (AskError{"cancelled", "Stopped."}));
    // The cancel comes at about 200 ms and the grace period lasts 3 s, so roughly 3.2 s is
    // expected. The upper bound leaves room for a slow machine.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 6s);
}

TEST_F(OneShot, LeasedSecretsAreMaskedAndLeasesReleasedAtTheEnd) {
    std::vector<std::string> released;
    // Two callbacks: one answers the agent's credential requests, the other takes back a lease.
    // Only cred.modify_begin is granted here; other requests get an error.
    AskCredentials credentials{
        [](std::string_view op, const json&) -> pellora::core::CommandResult<json> {
            if (op != "cred.modify_begin") return std::unexpected(pellora::core::command_error("unsupported", "no"));
            return json{{"lease", "l-0123456789abcdef"}, {"credential", {{"type", "api_key"}, {"key", "sk-12345678"}}}};
        },
        [&](const std::string& lease) { released.push_back(lease); }};
    ::testing::internal::CaptureStderr();
    // The script puts the key it was given into each way out: stderr, a normal line and the fatal
    // message. It first waits for the answer to request 7, since the key is unknown before that.
    auto result = run(
        "req 7 cred.modify_begin {\"providerId\":\"openai\"}\n"
        "expect r \"t\":\"res\"\n"
        "req 8 cred.delete\n"
        "expect r2 \"id\":\"8\"\n"
        "stderr the key is {{r.result.credential.key}}\n"
        "send {\"t\":\"draft\",\"text\":\"using {{r.result.credential.key}}\",\"short\":\"abcde\"}\n"
        "send {\"t\":\"fatal\",\"message\":\"bad {{r.result.credential.key}}\"}\n"
        "exit 1\n",
        10s, {}, credentials);
    // Ends the capture before the first ASSERT, which could otherwise leave the test with stderr
    // still redirected.
    std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "bad [redacted]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["text"], "using [redacted]");
    EXPECT_NE(errors.find("pellora-agent[draft]: the key is [redacted]"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("sk-12345678"), std::string::npos);
    // The agent never gave the lease back, so the run itself must release it, and exactly once.
    EXPECT_EQ(released, (std::vector<std::string>{"l-0123456789abcdef"}));
    auto answers = agent.received("res");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["id"], "7");
    EXPECT_EQ(answers[1], (json{{"t", "res"}, {"id", "8"}, {"ok", false}, {"error", {{"code", "unsupported"}, {"message", "no"}}}}));
}

TEST_F(OneShot, AProgramThatCannotStartSaysSo) {
    AgentAsk ask{dir.path() / "missing", "ask", json::object(), {}, {}, 1s, {}};
    auto result = run_agent_ask(ask);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "no_sidecar");
    // rfind with position 0 tests for a prefix. The reason inside the brackets comes from the
    // system and isn't compared.
    EXPECT_EQ(result.error().message.rfind("Couldn’t start the pellora agent (", 0), 0u);
}

}  // namespace
