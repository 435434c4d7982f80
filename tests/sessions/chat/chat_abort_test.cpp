// Stop and "Send now" both interrupt the agent's turn; only Stop ends what
// it runs in the background too.
#include <gtest/gtest.h>

#include "chat_fixture.hpp"
#include "sessions/chat/chat_operations.hpp"
#include "sessions/chat/chat_process.hpp"

using namespace pellora::sessions;
using namespace std::chrono_literals;
using nlohmann::json;
using pellora::testing::ChatWorld;
using pellora::testing::wait_until;

namespace {

// Both operations reach the agent as an abort command, told apart by turnOnly alone.
TEST(ChatAbort, StopEndsEverythingTheAgentRunsAndSendNowOnlyItsTurn) {
    ChatWorld world;
    world.agent.script("ready\nauto abort\nauto prompt {\"taken\":true}\n");
    ASSERT_TRUE(ensure_chat_agent(world.chat()));
    // Waits for idle so that neither operation meets an agent still starting.
    ASSERT_TRUE(wait_until([&] { return world.state() == "idle"; }, 10s));
    auto send = [&](json op) { return agent_send_body(*world.rt(), world.session()->id, world.agent_id, op); };

    ASSERT_TRUE(send({{"op", "abort"}}));
    ASSERT_TRUE(send({{"op", "send_now"}, {"requestId", "u:123e4567-e89b-12d3-a456-426614174000"}, {"text", "Now this."}}));
    auto aborts = world.agent.received("cmd", "abort");
    ASSERT_EQ(aborts.size(), 2u);
    // The id is generated, so it is compared with itself. Comparing the whole object proves that a
    // plain stop carries no turnOnly field.
    EXPECT_EQ(aborts[0], (json{{"t", "cmd"}, {"id", aborts[0]["id"]}, {"op", "abort"}}));
    EXPECT_EQ(aborts[1], (json{{"t", "cmd"}, {"id", aborts[1]["id"]}, {"op", "abort"}, {"turnOnly", true}}));
    // The text of "Now this." follows the abort as a prompt of its own.
    EXPECT_EQ(world.agent.received("cmd", "prompt").size(), 1u);
}

}  // namespace
