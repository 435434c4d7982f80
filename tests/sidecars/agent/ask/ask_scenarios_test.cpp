// The scripted agent's ask and draft scenarios, played through the app's
// one-shot run as the ask worker and drafting will meet them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "providers/agent_ask.hpp"

namespace pellora::agent {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test names a scenario file, and the agent plays it in place of asking a service. A small
// shell wrapper puts the file's path in the environment and starts the real agent, so
// run_agent_ask treats it like any other run. What comes back is recorded here: kinds lets a test
// compare the whole sequence of lines at once, lines holds their content, and took is measured
// around the call alone.
struct Played {
    std::expected<void, providers::AskError> outcome;
    std::vector<std::string> kinds;  // "t" of each line, in order
    std::vector<json> lines;
    Clock::duration took{};
};

class ScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests of one process run one after another and each removes the folder, so the process
        // id is enough to keep it apart.
        m_dir = std::filesystem::temp_directory_path() / ("pellora-scenarios-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The agent program behind a wrapper that makes it play the scenario.
    std::filesystem::path program(const std::string& scenario) {
        auto script = std::filesystem::path(PELLORA_SOURCE_DIR) / "sidecars/agent/script/scenarios" / (scenario + ".script");
        auto wrapper = m_dir / scenario;
        // The temporary stream closes at the end of this statement; Linux refuses to execute a
        // file still open for writing. The exec makes the agent take over the shell's process, so
        // a signal to the started process reaches the agent itself.
        std::ofstream(wrapper) << "#!/bin/sh\nPELLORA_AGENT_SCRIPT='" << script.string() << "' exec '"
                               << (std::filesystem::path(PELLORA_BINARY_DIR) / "src" / "pellora-agent").string() << "' \"$@\"\n";
        ::chmod(wrapper.c_str(), 0755);
        return wrapper;
    }

    Played play(const std::string& scenario, std::chrono::milliseconds limit, std::function<bool()> cancelled = {}) {
        Played played;
        providers::AgentAsk ask;
        ask.program = program(scenario);
        // The scenario's name picks the job: "ask-crash" runs ask, "draft" runs draft.
        ask.job = scenario.starts_with("draft") ? "draft" : "ask";
        ask.init = {{"op", ask.job}};
        ask.cancelled = std::move(cancelled);
        ask.time_limit = limit;
        ask.on_line = [&](const json& line) {
            played.kinds.push_back(line.value("t", ""));
            played.lines.push_back(line);
        };
        auto began = Clock::now();
        played.outcome = providers::run_agent_ask(ask);
        played.took = Clock::now() - began;
        return played;
    }

    std::filesystem::path m_dir;
};


TEST_F(ScenarioTest, CompleteAndAllSkippedEndWithDoneAndAMatchVersion) {
    for (const std::string scenario : {"ask-complete", "ask-all-skipped"}) {
        SCOPED_TRACE(scenario);
        Played played = play(scenario, 20s);
        ASSERT_TRUE(played.outcome) << played.outcome.error().message;
        EXPECT_EQ(played.kinds.front(), "start");
        EXPECT_EQ(played.kinds.back(), "done");
        EXPECT_EQ(played.lines.back()["matchVersion"], 1);
        EXPECT_EQ(std::ranges::count(played.kinds, "cell"), 4);
        EXPECT_EQ(std::ranges::count(played.kinds, "assistant"), 2);
    }
}

// The limit ends the run with an error, yet the lines of both answers have already been delivered
// and stay usable.
TEST_F(ScenarioTest, TwoAnswersThenTheTimeLimit) {
    Played played = play("ask-two-then-timeout", 1500ms);
    ASSERT_FALSE(played.outcome);
    EXPECT_EQ(played.outcome.error().code, "timeout");
    EXPECT_EQ(played.kinds, (std::vector<std::string>{"start", "cell", "progress", "cell", "progress"}));
}

// A done line without the version is still a successful end, so a caller can't count on the field.
TEST_F(ScenarioTest, DoneWithoutAMatchVersion) {
    Played played = play("ask-no-match-version", 20s);
    ASSERT_TRUE(played.outcome);
    for (const auto& line : played.lines) EXPECT_FALSE(line.contains("matchVersion")) << line.dump();
}

TEST_F(ScenarioTest, ACrashAfterOneAnswer) {
    Played played = play("ask-crash", 20s);
    ASSERT_FALSE(played.outcome);
    EXPECT_EQ(played.outcome.error().code, "provider_error");
    EXPECT_EQ(played.kinds, (std::vector<std::string>{"start", "cell", "progress"}));
}

// The cancel comes after 300 ms. The lower bound of 2 s shows that the agent is given time to
// stop, the upper one of 8 s that this time is limited.
TEST_F(ScenarioTest, ASlowStopStillEndsWithinTheGrace) {
    auto began = Clock::now();
    Played played = play("ask-slow-stop", 60s, [began] { return Clock::now() - began > 300ms; });
    ASSERT_FALSE(played.outcome);
    EXPECT_EQ(played.outcome.error().code, "cancelled");
    EXPECT_GE(played.took, 2s);
    EXPECT_LT(played.took, 8s);
}

TEST_F(ScenarioTest, DraftSendsOneDraftLine) {
    Played played = play("draft", 20s);
    ASSERT_TRUE(played.outcome);
    EXPECT_EQ(played.kinds, (std::vector<std::string>{"draft", "done"}));
    EXPECT_EQ(played.lines[0]["questions"].size(), 5u);
    EXPECT_EQ(played.lines[0]["competitors"], json::array({"Rival", "acme", "Other"}));
}

}  // namespace
}  // namespace pellora::agent
