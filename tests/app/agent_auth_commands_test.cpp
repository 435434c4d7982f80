// The agents' sign-in commands as the page calls them through the router.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/router/dispatch.hpp"
#include "dispatch_call.hpp"
#include "app/startup/managed_state.hpp"
#include "sessions/session_runtime.hpp"

using namespace pellora::app;
using nlohmann::json;

namespace {

using pellora::testing::call;

// Tells apart the two shapes a rejection takes: a plain string when an argument can't be decoded,
// and an object with a code when the command itself refuses.
TEST(AgentAuthCommands, DecodeTheirArgumentsAndAnswerTheBodies) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/pellora-agent-auth-XXXXXX";
    std::filesystem::path data = ::mkdtemp(pattern);
    auto state = std::make_shared<ManagedState>();
    state->manage_rt(pellora::sessions::SessionRuntime::create({data, nullptr, std::nullopt, std::nullopt}));
    IpcDispatcher dispatcher(state);

    // Well formed, so the first call gets past decoding and fails only because the session isn't
    // open.
    json credentials = {{"apiUrl", "https://api.example.test"}, {"accessToken", "a"}, {"refreshToken", "r"},
                        {"accessExpiresAt", 5},                 {"user", {{"id", "u1"}, {"email", "e"}}},
                        {"sessionId", "bs"}};
    auto closed = call(dispatcher, "agent_auth_set", {{"sessionId", "s0123456789ab"}, {"credentials", credentials}});
    EXPECT_FALSE(closed.ok) << closed.value;
    ASSERT_TRUE(closed.value.is_object()) << closed.value;
    EXPECT_EQ(closed.value["code"], "not_open");

    // Only the expiry changes, from 5 to -5, so the different rejection comes from that field
    // alone.
    credentials["accessExpiresAt"] = -5;
    auto malformed = call(dispatcher, "agent_auth_set", {{"sessionId", "s0123456789ab"}, {"credentials", credentials}});
    EXPECT_FALSE(malformed.ok);
    EXPECT_TRUE(malformed.value.is_string()) << malformed.value;

    auto leftovers = call(dispatcher, "agent_auth_leftovers", json::object());
    EXPECT_TRUE(leftovers.ok);
    EXPECT_EQ(leftovers.value, json::array());

    // Both sets above were refused, so there is nothing to forget, and the answer is still true.
    auto forgot = call(dispatcher, "agent_auth_forget", {{"sessionId", "s0123456789ab"}, {"backendSessionId", "bs"}});
    EXPECT_TRUE(forgot.ok);
    EXPECT_EQ(forgot.value, true);
    // The id's form is checked, unlike its existence: "nope" is refused.
    auto refused = call(dispatcher, "agent_auth_forget", {{"sessionId", "nope"}, {"backendSessionId", "bs"}});
    EXPECT_EQ(refused.value, json({{"code", "usage"}, {"message", "Not a session id."}}));
    std::filesystem::remove_all(data);
}

}  // namespace
