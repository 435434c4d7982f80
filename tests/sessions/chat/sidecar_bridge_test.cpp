/*
 * Runs a SidecarBridge against a real child process that plays a small script, and checks both
 * directions of the traffic between them. Commands go out through request() and come back as acks
 * matched by id, while the agent's own events, requests and exit reach a Recorder. The Recorder is
 * shared between the bridge and the test, so its lists are read under its lock. The script must be
 * set before the bridge starts, and tests wait for a visible effect before they check what should
 * have stayed away.
 */
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "chat_fixture.hpp"
#include "providers/agent_program.hpp"
#include "sessions/chat/sidecar_bridge.hpp"

using namespace pellora::sessions;
using namespace std::chrono_literals;
using nlohmann::json;
using pellora::testing::ScriptedAgent;
using pellora::testing::TempDir;
using pellora::testing::wait_until;

namespace {

// Records what a bridge hands over; requests wait for their cancel flag when
// their op is "slow".
class Recorder final : public AgentRequestHandler {
public:
    void on_agent_event(json line, std::string_view) override {
        std::lock_guard lock(m_lock);
        events.push_back(line);
    }
    // A "slow" request returns only once its cancel flag is set, and it still returns an answer
    // then. That leaves it to the bridge to hold the answer back, which the cancel test checks.
    pellora::core::CommandResult<json> handle_agent_request(std::string_view op, const json& payload,
                                                            const std::atomic<bool>& cancel) override {
        if (op == "slow")
            while (!cancel.load()) std::this_thread::sleep_for(10ms);
        return json{{"echo", payload.value("n", 0)}};
    }
    // The flag kept with the op is false when the agent withdrew the request itself and true when
    // its output ended with the request still open.
    void on_request_cancelled(std::string_view op, const json&, bool ended) override {
        std::lock_guard lock(m_lock);
        cancelled.emplace_back(std::string(op), ended);
    }
    void on_agent_exit(std::uint64_t, pellora::providers::ChildEnd end, bool stop_requested) override {
        std::lock_guard lock(m_lock);
        exits.emplace_back(end, stop_requested);
    }
    // Runs f under the lock and returns its result by value, so a returned list is a copy that
    // stays valid afterwards. f must not call read() again, as the mutex isn't recursive.
    template <class F>
    auto read(F f) {
        std::lock_guard lock(m_lock);
        return f();
    }

    std::vector<json> events;
    std::vector<std::pair<std::string, bool>> cancelled;
    std::vector<std::pair<pellora::providers::ChildEnd, bool>> exits;

private:
    std::mutex m_lock;
};

class Bridge : public ::testing::Test {
protected:
    // Writes the script first, because the process reads it on starting. It uses EXPECT and
    // returns null on failure, since ASSERT works only in functions that return void.
    std::shared_ptr<SidecarBridge> start(const std::string& script) {
        agent.script(script);
        auto bridge = SidecarBridge::start({agent.wrapper(), {"host"}, pellora::providers::agent_env_allowlist(),
                                            dir.path(), true, true},
                                           "PELLORA_AGENT_TOKEN=bridge", next_sidecar_generation(), recorder,
                                           json{{"t", "init"}});
        EXPECT_TRUE(bridge) << (bridge ? "" : bridge.error());
        return bridge ? *bridge : nullptr;
    }

    // Declared before the agent, which is built from its path; members are destroyed in reverse,
    // so the directory also outlives the agent.
    TempDir dir;
    ScriptedAgent agent{dir.path()};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(Bridge, TwoCommandsAnsweredOutOfOrderEachGetTheirOwn) {
    // The script collects both commands before it answers, and answers the second first. Each ack
    // carries the op of the command it belongs to, so swapped answers would show.
    auto bridge = start(
        "expect a \"id\":\"c-1\"\n"
        "expect b \"id\":\"c-2\"\n"
        "ack b {\"answer\":\"{{b.op}}\"}\n"
        "ack a {\"answer\":\"{{a.op}}\"}\n");
    auto first = std::async(std::launch::async, [&] { return bridge->request("one", json::object()); });
    // Ids are handed out in order of sending, so the second request waits until the first has
    // arrived and is surely c-1.
    ASSERT_TRUE(wait_until([&] { return agent.received("cmd").size() == 1; }, 5s));
    auto second = std::async(std::launch::async, [&] { return bridge->request("two", json::object()); });
    auto one = first.get(), two = second.get();
    ASSERT_TRUE(one && two);
    EXPECT_EQ((*one)["answer"], "one");
    EXPECT_EQ((*two)["answer"], "two");
}

TEST_F(Bridge, BadLinesAreSkippedAndAHugeLineReadWhole) {
    start(
        "send\n"
        "send plain words\n"
        "send [1,2,3]\n"
        "send {\"t\":\"ev\",\"big\":\"{{pad:1048576}}\"}\n"
        "send {broken\n"
        "ready\n");
    // Six lines are sent and two count: the large object and "ready". As "ready" comes last, its
    // arrival shows the broken line before it was already passed over.
    ASSERT_TRUE(wait_until([&] { return recorder->read([&] { return recorder->events.size(); }) == 2; }, 10s));
    auto events = recorder->read([&] { return recorder->events; });
    EXPECT_EQ(events[0]["big"].get<std::string>().size(), 1048576u);
    EXPECT_EQ(events[1]["t"], "ready");
}

TEST_F(Bridge, CancelSuppressesTheAnswerAndAnUnknownCancelChangesNothing) {
    start(
        "req r1 slow\n"
        "sleep 150\n"
        "send {\"t\":\"cancel\",\"id\":\"r1\"}\n"
        "send {\"t\":\"cancel\",\"id\":\"nobody\"}\n"
        "sleep 150\n"
        "req r2 fast {\"n\":2}\n"
        "expect done \"id\":\"r2\"\n");
    ASSERT_TRUE(wait_until([&] { return agent.received("res").size() == 1; }, 5s));
    // The answer to r2 has arrived; the pause gives a wrongly sent answer to r1 time to show up
    // too.
    std::this_thread::sleep_for(200ms);
    auto answers = agent.received("res");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (json{{"t", "res"}, {"id", "r2"}, {"ok", true}, {"result", {{"echo", 2}}}}));
    auto cancelled = recorder->read([&] { return recorder->cancelled; });
    // One entry, for r1; cancelling the unknown id reports nothing.
    EXPECT_EQ(cancelled, (std::vector<std::pair<std::string, bool>>{{"slow", false}}));
}

TEST_F(Bridge, TheEndOfTheOutputFailsWaitersAndWithdrawsRequests) {
    auto bridge = start(
        "req r1 slow\n"
        "expect c \"op\":\"hello\"\n"
        "crash\n");
    // This request has no ack to come, so it returns only because the end of the output fails it.
    auto answer = bridge->request("hello", json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "not_running");
    EXPECT_EQ(answer.error().message, "The pellora agent has stopped.");
    // The waiter may be released before the bridge has finished its exit, so the recorded exit is
    // read only after running() turns false.
    ASSERT_TRUE(wait_until([&] { return !bridge->running(); }, 5s));
    auto exits = recorder->read([&] { return recorder->exits; });
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_FALSE(exits[0].first.normal) << "killed by a signal";
    EXPECT_FALSE(exits[0].second);
    EXPECT_EQ(recorder->read([&] { return recorder->cancelled; }),
              (std::vector<std::pair<std::string, bool>>{{"slow", true}}));
    auto late = bridge->request("again", json::object());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, "not_running");
}

TEST_F(Bridge, AnAnswerAfterTheTimeLimitIsDropped) {
    auto bridge = start(
        "expect a \"op\":\"slowly\"\n"
        "sleep 400\n"
        "ack a {\"late\":true}\n"
        "expect b \"op\":\"next\"\n"
        "ack b {\"fresh\":true}\n");
    // The limit of 100 ms runs out well before the ack, which the script holds back for 400 ms.
    auto first = bridge->request("slowly", json::object(), 100ms);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, "timeout");
    EXPECT_EQ(first.error().message, "The pellora agent didn’t answer in time.");
    // Lets the late ack arrive before the next request is sent, so the test shows it is dropped
    // and not handed to "next".
    std::this_thread::sleep_for(500ms);
    auto second = bridge->request("next", json::object());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (json{{"fresh", true}}));
}

TEST_F(Bridge, AnAgentThatIgnoresShutdownIsKilled) {
    auto bridge = start("ignore-shutdown\nready\n");
    const auto began = std::chrono::steady_clock::now();
    bridge->shutdown();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(bridge->running());
    // shutdown() waits about three seconds for the process to go by itself before it kills it. The
    // lower bound proves the wait and the upper one that it ends.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 5500ms);
    EXPECT_EQ(agent.received("cmd", "shutdown").size(), 1u);
}

TEST_F(Bridge, ErrorOutputThatIsNotUtf8IsEchoedReplacedAndReadToTheEnd) {
    // More than a pipe's worth of error output after the bad line: an agent
    // whose reader stopped there would block before saying "ready".
    std::string script = "stderr-hex ff fe 41 42\nstderr after the bad line\n";
    // 1200 lines of 101 bytes make 121,200 bytes, beyond the 65,536 a Linux pipe holds by default.
    for (int i = 0; i < 1200; ++i) script += "stderr {{pad:100}}\n";
    script += "ready\n";
    ::testing::internal::CaptureStderr();
    auto bridge = start(script);
    bool ready = wait_until([&] { return recorder->read([&] { return recorder->events.size(); }) == 1; }, 10s);
    // Stopping the bridge before the capture is collected gives it the chance to echo what is
    // left. The assertion on ready waits until after that, because leaving early would keep stderr
    // captured.
    bridge->shutdown();
    std::string echoed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ready);
    const std::string label = "pellora-agent[" + std::to_string(bridge->generation) + "]: ";
    // Each bad byte becomes one U+FFFD. The literal is split before "AB" because A and B are hex
    // digits and would otherwise be read as part of the \xBD escape.
    EXPECT_NE(echoed.find(label + "\xEF\xBF\xBD\xEF\xBF\xBD" "AB\n"), std::string::npos);
    EXPECT_NE(echoed.find(label + "after the bad line\n"), std::string::npos);
}

}  // namespace
