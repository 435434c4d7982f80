/*
 * Checks which status a probe gives each stored record, what forgetting removes, and which access
 * tokens a session's agents receive. The tests put records into a ChannelWorld, mostly over a
 * store in memory, and compare whole JSON answers. A refused mark counts for a record when both
 * carry the same stored_at, so the tests pass one number to both. The agent tests talk to the
 * shared development backend because renewals go over HTTP, while the probe tests use their
 * address just as the origin in the record keys.
 */
#include <gtest/gtest.h>

#include "channel_fixture.hpp"
#include "channels/agent_channel_credentials.hpp"
#include "channels/channel_call.hpp"
#include "channels/channel_probe.hpp"
#include "platform/secret_store.hpp"
#include "core/clock.hpp"

using namespace pellora::channels;
using nlohmann::json;
using pellora::testing::bodies_sent_to;
using pellora::testing::ChannelWorld;
using pellora::testing::connection;
using pellora::testing::shared_backend;

namespace {

// A negative count gives a time already past: -5 moves the clock back by 300'000 ms.
std::uint64_t in_minutes(int minutes) { return pellora::core::now_millis() + minutes * 60'000ll; }

}  // namespace

TEST(ChannelProbe, ReportsOneStatusPerIdWithoutRevealingTokens) {
    ChannelWorld world("http://127.0.0.1:4000");
    // Expired five minutes ago but renewable, since it has a refresh token: asked for with its own
    // provider it reads "ok" below. The next record is equally old without a refresh token and
    // reads "refused".
    world.put_connection("fresh", connection("youtube", "A", "R", in_minutes(-5)));
    world.put_connection("expired", connection("facebook", "A", std::nullopt, in_minutes(-5)));
    world.put_connection("marked", connection("facebook", "A", "R", std::nullopt, 55));
    // 55 is the stored_at of the record just saved; the mark has to name the same number to apply
    // to it.
    mark_refused(*world.state, "u1", "marked", 55);
    // Written straight to the store, because save_connection could not produce unreadable text.
    // Such a record reads as "missing", not as an error.
    ASSERT_TRUE(world.store->set(world.key(ChannelKind::Connection, "damaged"), "{not json"));
    ASSERT_TRUE(save_destination(*world.state, "u1", "d1", {1, "facebook", "c1", "T", 1}));

    auto answer = probe_channels(*world.state, {"u1",
                                                {{"fresh", std::nullopt}, {"fresh", "tiktok"}, {"expired", std::nullopt},
                                                 {"marked", std::nullopt}, {"damaged", std::nullopt}, {"none", "x"}},
                                                {"d1", "d2"}});
    ASSERT_TRUE(answer);
    // "fresh" asked twice: the later entry, with another provider, stands.
    EXPECT_EQ(*answer, json::parse(R"({"connections":{"damaged":"missing","expired":"refused","fresh":"missing",
        "marked":"refused","none":"missing"},"destinations":{"d1":"ok","d2":"missing"}})"));
    EXPECT_EQ((*probe_channels(*world.state, {"u1", {{"fresh", "youtube"}}, {}}))["connections"]["fresh"], "ok");

    // A store that can't be read answers "unavailable" rather than "missing", so a locked keyring
    // isn't mistaken for tokens that are gone. The probe as a whole still succeeds.
    world.store->fail_with("locked");
    EXPECT_EQ(*probe_channels(*world.state, {"u1", {{"fresh", std::nullopt}}, {"d1"}}),
              json::parse(R"({"connections":{"fresh":"unavailable"},"destinations":{"d1":"unavailable"}})"));
}

TEST(ChannelProbe, ListsOfMoreThan200IdsOrABadUserFailTheCommand) {
    ChannelWorld world("http://127.0.0.1:4000");
    std::vector<ConnRef> many;
    // 201 ids are one too many; after pop_back the remaining 200 pass, although none of them is
    // stored.
    for (int i = 0; i < 201; ++i) many.push_back({"c" + std::to_string(i), std::nullopt});
    EXPECT_EQ(probe_channels(*world.state, {"u1", many, {}}).error().message, "At most 200 connection in one call.");
    many.pop_back();
    EXPECT_TRUE(probe_channels(*world.state, {"u1", many, {}}));
    // The bar separates the parts of a record's key, so a user id may not contain one.
    EXPECT_EQ(forget_channels(*world.state, {"u|1", {}, {}}).error().message, "Not a user id.");
}

TEST(ChannelProbe, ForgetDeletesOnceClearsMarksAndListsTheIds) {
    ChannelWorld world("http://127.0.0.1:4000");
    world.put_connection("c1", connection("facebook", "A", "R", std::nullopt, 9));
    mark_refused(*world.state, "u1", "c1", 9);
    // "c1" is listed twice, once with a provider its record doesn't have, and is still deleted and
    // reported once. "d1" was never stored yet appears in the answer: it lists the ids asked for,
    // not the records found.
    auto answer = forget_channels(*world.state, {"u1", {{"c1", std::nullopt}, {"c1", "youtube"}}, {"d1", "d1"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json::parse(R"({"connections":["c1"],"destinations":["d1"]})"));
    EXPECT_EQ((*probe_channels(*world.state, {"u1", {{"c1", std::nullopt}}, {}}))["connections"]["c1"], "missing");
    EXPECT_FALSE(std::filesystem::exists(world.state->refused_path));
    world.store->fail_with("no keyring");
    // Unlike a probe, forgetting fails as a whole when the store does, so the caller can't take
    // the tokens for deleted.
    EXPECT_EQ(forget_channels(*world.state, {"u1", {{"c1", std::nullopt}}, {}}).error().code, "channel_store_unavailable");
}

// The reset before each test empties the backend's request log, which these tests read to tell
// whether a renewal was sent.
class AgentCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(shared_backend().reset()); }
    ChannelWorld world{shared_backend().base_url()};

    // Asks as user u1 with a fixed bearer. min_life is how long, in milliseconds, a token must
    // still be valid to be handed out without trying to renew it.
    pellora::core::CommandResult<json> ask(std::vector<std::string> connections, std::vector<std::string> destinations,
                                           std::uint64_t min_life = agent_min_life_default_ms) {
        return channel_credentials_for_agent(*world.state, "u1", "agent-access-token", connections, destinations,
                                             min_life);
    }
};

TEST_F(AgentCredentialsTest, HandsOutAccessTokensButNeverTikTokOrYouTube) {
    world.put_connection("fb", connection("facebook", "FB-A", "FB-R", std::nullopt));
    world.put_connection("yt", connection("youtube", "YT-A", "YT-R", in_minutes(-1)));
    world.put_connection("tt", connection("tiktok", "TT-A", "TT-R", in_minutes(100)));
    world.put_connection("gone", connection("facebook", "G-A", std::nullopt, in_minutes(-1)));
    world.put_connection("lost", connection("youtube", "L-A", "L-R", std::nullopt, 3));
    mark_refused(*world.state, "u1", "lost", 3);
    ASSERT_TRUE(save_destination(*world.state, "u1", "d1", {1, "facebook", "fb", "PAGE", 1}));
    ASSERT_TRUE(save_destination(*world.state, "u1", "d2", {1, "facebook", "fb", "PAGE2", 4}));
    mark_refused(*world.state, "u1", "d2", 4);  // a connection key: the destination stays usable

    auto answer = ask({"fb", "yt", "tt", "gone", "lost", "none", "fb"}, {"d1", "d9"});
    ASSERT_TRUE(answer) << answer.error().message;
    // "fb" was asked twice and is answered once. "yt" and "tt" are withheld for their provider and
    // stand in both lists; "gone" has expired with no refresh token, and "lost" is marked, so
    // these are just missing.
    EXPECT_EQ(*answer, json::parse(R"({
        "credentials":{"connections":{"fb":{"accessToken":"FB-A","expiresAt":null}},"destinations":{"d1":{"token":"PAGE"}}},
        "missing":{"connections":["yt","tt","gone","lost","none"],"destinations":["d9"]},
        "refused":{"connections":["yt","tt"]}})"));
    EXPECT_TRUE(shared_backend().requests()->empty());  // YouTube's expired token wasn't even renewed
}

TEST_F(AgentCredentialsTest, RenewsForTheLifeAskedAndFailsOnlyWhenTheOldTokenHasExpired) {
    world.put_connection("fb", connection("facebook", "FB-A", "FB-R", in_minutes(30)));
    ASSERT_TRUE(shared_backend().script({{"path", "/social/connections/fb/refresh"},
                                         {"body", {{"grant", {{"accessToken", "FB-NEW"}, {"expiresAt", in_minutes(120)}}}}}}));
    // The order matters: with 30 minutes left the token satisfies the default life and is returned
    // as it is, but falls short of the maximum, so the second ask renews it. Asked the other way
    // round, both would return FB-NEW.
    EXPECT_EQ((*ask({"fb"}, {}, agent_min_life_default_ms))["credentials"]["connections"]["fb"]["accessToken"], "FB-A");
    EXPECT_EQ((*ask({"fb"}, {}, agent_min_life_max_ms))["credentials"]["connections"]["fb"]["accessToken"], "FB-NEW");
    // One request in all, carrying the stored refresh token: the first ask sent none.
    EXPECT_EQ(bodies_sent_to("/social/connections/fb/refresh"), (std::vector<json>{json{{"refreshToken", "FB-R"}}}));

    // The same store under another origin, where renewals can't get through.
    ChannelWorld offline("http://127.0.0.1:9", world.store);
    offline.put_connection("soon", connection("facebook", "SOON", "R", in_minutes(5)));
    offline.put_connection("past", connection("facebook", "PAST", "R", in_minutes(-1)));
    // 600'000 ms is ten minutes. "soon" has five left, so a renewal is tried and fails, but the
    // old token still works and is handed out. "past" ended a minute ago, leaving nothing to fall
    // back on, so the command fails.
    auto old_token = channel_credentials_for_agent(*offline.state, "u1", "agent-token", {"soon"}, {}, 600'000);
    EXPECT_EQ((*old_token)["credentials"]["connections"]["soon"]["accessToken"], "SOON");
    auto failed = channel_credentials_for_agent(*offline.state, "u1", "agent-token", {"past"}, {}, 600'000);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "channel_refresh_failed");
}

TEST_F(AgentCredentialsTest, RefusesBadSignInsAndTooManyIds) {
    EXPECT_EQ(channel_credentials_for_agent(*world.state, "u1", "", {}, {}, 0).error().message,
              "This session isn’t signed in to pellora.");
    std::vector<std::string> eleven;
    // Eleven ids, one above the limit for agents, which is far lower than the 200 of a probe.
    for (int i = 0; i < 11; ++i) eleven.push_back("c" + std::to_string(i));
    EXPECT_EQ(ask(eleven, {}).error().message, "At most 10 connection in one call.");
}

TEST(ChannelProbe, WithoutASecretServiceEveryIdIsUnavailable) {
    // A bus nobody listens on: the store answers its access error at once.
    pellora::testing::TempDir dir;
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "nobody").string()).c_str(), 1);
    ChannelWorld world("http://127.0.0.1:4000", pellora::platform::make_keychain_store("app.pellora.channels.none"));
    EXPECT_EQ(*probe_channels(*world.state, {"u1", {{"c1", std::nullopt}}, {"d1"}}),
              json::parse(R"({"connections":{"c1":"unavailable"},"destinations":{"d1":"unavailable"}})"));
    // The call needs the token of "c1", so it ends with the store's error instead of going out
    // without it.
    auto call = channel_call(*world.state, {"POST", "/social/preflight", nullptr, "bearer", {{"c1"}, {}}, "u1"});
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().code, "channel_store_unavailable");
    // The environment belongs to the whole process, so later tests would inherit the dead bus. A
    // variable that was unset is unset again rather than left empty.
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
