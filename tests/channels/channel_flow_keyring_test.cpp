// Channel tokens through gnome-keyring and the development backend's own
// social routes: what a connected account hands over, renewals, a lost
// authorization, forgetting.
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "channel_fixture.hpp"
#include "channels/channel_call.hpp"
#include "channels/channel_probe.hpp"
#include "channels/channel_store.hpp"
#include "core/random.hpp"
#include "platform/secret_store.hpp"

using namespace pellora::channels;
using nlohmann::json;
namespace pt = pellora::testing;

namespace {

// Gathers what a shell command writes to standard output until end of file. The exit status is
// dropped, so callers judge by the text alone; standard error shows up only where the command
// itself redirects it with 2>&1.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Each test runs against the real keyring under a service name of its own and with a newly
// signed-in person, while the development backend is one instance shared by the whole program.
// That is why SetUp resets it before creating the person.
class ChannelFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pt::shared_backend().reset());
        person = pt::sign_in_person("flow-" + pellora::core::random_hex(4) + "@pellora.test");
    }

    // A connected Facebook account with one page, handed over to this computer.
    std::string connect(json extra = json::object()) {
        json body = {{"userId", person.user_id}, {"id", "fb-1"}, {"provider", "facebook"},
                     {"destinations", {{{"id", "page-1"}, {"agentPublishing", true}}}}};
        // Keys in extra are added or replace the defaults above: {"expiresInMs", 60'000} hands
        // over a token with one minute to live.
        body.update(extra);
        json made = pt::post_json(pt::shared_backend().url("/__control/social/connections"), body);
        auto handed = call("/social/attempts/" + made["attemptId"].get<std::string>() + "/handoff");
        EXPECT_TRUE(handed) << handed.error().message;
        EXPECT_EQ(handed->stored.connections, std::vector<std::string>{"fb-1"});
        // The page sees the handoff's answer, so no access token may be left in it; the tokens
        // made for this account begin with "at-fb-1".
        EXPECT_EQ(handed->body.dump().find("at-fb-1"), std::string::npos) << handed->body;
        return made["attemptId"];
    }

    // Each call is a POST in the person's name. The needs list the connections, then the
    // destinations, whose stored tokens the call depends on.
    pellora::core::CommandResult<CallResult> call(const std::string& path, Needs needs = {}, json body = nullptr) {
        return channel_call(*world.state, {"POST", path, std::move(body), person.bearer, std::move(needs), person.user_id});
    }

    // A call that only needs the account's token to pass: refreshing the
    // statistics of a publication the backend doesn't know skips it.
    pellora::core::CommandResult<CallResult> call_with_token() {
        return call(refresh_path, {{"fb-1"}, {}}, {{"targetIds", {"t-1"}}});
    }
    static constexpr const char* refresh_path = "/publication-stats/refresh";

    // The log holds what reached the backend, including requests channel_call made by itself, so
    // its size counts renewals and repeats.
    std::vector<json> log_of(const std::string& path) { return pt::bodies_sent_to(path); }

    // Must stay above world: members are initialized in the order of declaration, and world opens
    // its keychain store under this name.
    std::string service = "app.pellora.channels.test-" + pellora::core::random_hex(4);
    pt::ChannelWorld world{pt::shared_backend().base_url(), pellora::platform::make_keychain_store(service)};
    pt::BackendPerson person;
};

}  // namespace

TEST_F(ChannelFlow, AHandoffStoresCompactRecordsUnderTheOriginKindUserAndId) {
    connect();
    const std::string key = pt::shared_backend().base_url() + "|connection|" + person.user_id + "|fb-1";
    // Reading with secret-tool checks the key and the text as the keyring holds them, without
    // going through the store's own code.
    std::string record = run("secret-tool lookup service '" + service + "' account '" + key + "'");
    EXPECT_TRUE(record.starts_with(R"({"v":1,"provider":"facebook","accessToken":"at-fb-1-)")) << record;
    EXPECT_EQ(record.find(' '), std::string::npos);
    EXPECT_EQ(*probe_channels(*world.state, {person.user_id, {{"fb-1", std::nullopt}}, {"page-1"}}),
              json::parse(R"({"connections":{"fb-1":"ok"},"destinations":{"page-1":"ok"}})"));
}

// The backend's log proves the sequence: the path is requested twice with one renewal, and the
// caller sees just the final 200.
TEST_F(ChannelFlow, AnExpiringTokenIsRenewedOnceAndTheCallRepeatedOnce) {
    connect();
    pt::post_json(pt::shared_backend().url("/__control/social/connections/fb-1"), {{"expiring", true}});
    auto result = call_with_token();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(log_of("/social/connections/fb-1/refresh").size(), 1u);
    EXPECT_EQ(log_of(refresh_path).size(), 2u);
}

TEST_F(ChannelFlow, TwoCallsOnADueTokenRenewItOnce) {
    connect({{"expiresInMs", 60'000}});
    // Both threads use the same ChannelState, so the second call has to end up with the token the
    // first one renewed. The log is read after both joins, when no request can still be under way.
    std::thread first([&] { EXPECT_EQ(call_with_token()->status, 200); });
    std::thread second([&] { EXPECT_EQ(call_with_token()->status, 200); });
    first.join();
    second.join();
    // The backend's refresh grants rotate: a second refresh with the same
    // token would have been refused.
    EXPECT_EQ(log_of("/social/connections/fb-1/refresh").size(), 1u);
}

TEST_F(ChannelFlow, ALostAuthorizationIsMarkedUntilANewHandoff) {
    connect();
    pt::post_json(pt::shared_backend().url("/__control/social/connections/fb-1"), {{"lost", true}});
    auto result = call_with_token();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 409);
    auto stored = load_connection(*world.state, person.user_id, "fb-1")->record;
    const std::string key = pt::shared_backend().base_url() + "|connection|" + person.user_id + "|fb-1";
    // A mark pairs the record's key with its stored_at, so it applies to that stored version of
    // the tokens. The record itself is still in the keyring, which is why it can be loaded for the
    // expected text.
    EXPECT_EQ(pt::read_file(world.state->refused_path),
              R"({"entries":{")" + key + R"(":)" + std::to_string(stored->stored_at) + R"(},"v":1})");
    EXPECT_EQ((*probe_channels(*world.state, {person.user_id, {{"fb-1", std::nullopt}}, {}}))["connections"]["fb-1"],
              "refused");

    pt::post_json(pt::shared_backend().url("/__control/social/connections/fb-1"), {{"lost", false}});
    // A sign-in's tokens are handed over once: authorizing again is a new attempt.
    json again = pt::post_json(pt::shared_backend().url("/__control/social/connections/fb-1/attempt"), json::object());
    ASSERT_TRUE(call("/social/attempts/" + again["attemptId"].get<std::string>() + "/handoff"));
    // The new handoff clears the mark, and since it was the last one the file goes too.
    EXPECT_FALSE(std::filesystem::exists(world.state->refused_path));
}

TEST_F(ChannelFlow, ForgottenTokensProbeMissing) {
    connect();
    ASSERT_TRUE(forget_channels(*world.state, {person.user_id, {{"fb-1", std::nullopt}}, {"page-1"}}));
    EXPECT_EQ(*probe_channels(*world.state, {person.user_id, {{"fb-1", std::nullopt}}, {"page-1"}}),
              json::parse(R"({"connections":{"fb-1":"missing"},"destinations":{"page-1":"missing"}})"));
    // With both streams captured, empty output means the search found no item left under this
    // service.
    EXPECT_EQ(run("secret-tool search service '" + service + "' 2>&1"), "");
}
