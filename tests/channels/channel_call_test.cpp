/*
 * Runs channel_call and renew_connection against a scripted backend and checks what was sent, what
 * came back and what was stored. A typical test puts records into the world's store, scripts the
 * backend's answers, makes the call, then reads the recorded request bodies and the store. The
 * backend is shared between tests, so the fixture resets it before each one. The cases cover
 * request checks, adding and removing tokens, renewal under concurrent calls, handoffs,
 * disconnects and an unreachable backend.
 */
#include <thread>

#include <gtest/gtest.h>

#include "channel_fixture.hpp"
#include "channels/channel_call.hpp"
#include "channels/channel_renewal.hpp"
#include "channels/channel_store.hpp"
#include "core/clock.hpp"

using namespace pellora::channels;
using nlohmann::json;
using pellora::testing::bodies_sent_to;
using pellora::testing::ChannelWorld;
using pellora::testing::connection;
using pellora::testing::shared_backend;

namespace {

const std::string bearer = "person-access-token";

class ChannelCallTest : public ::testing::Test {
protected:
    // Tests that count requests or expect none depend on starting with a cleared backend.
    void SetUp() override { ASSERT_TRUE(shared_backend().reset()); }

    // Takes one answer object or an array of them.
    void script(json answers) { ASSERT_TRUE(shared_backend().script(answers)); }

    // Builds a request that passes the checks if the path does, so a test can spoil one field at a
    // time. The user "u1" must match the one used when reading the store.
    CallRequest request(std::string path, json body = nullptr, Needs needs = {}) {
        return CallRequest{"POST", std::move(path), std::move(body), bearer, std::move(needs), "u1"};
    }

    // Negative minutes work too: -1 times 60'000ull wraps around as an unsigned number, and adding
    // the current time wraps it back to now minus 60,000 ms.
    std::uint64_t in_minutes(int minutes) { return pellora::core::now_millis() + minutes * 60'000ull; }

    ChannelWorld world{shared_backend().base_url()};
};

// The connection id in the details tells the caller which token to renew. The error is a plain
// string here; the lost authorization test uses an object with a code instead.
json expiring(const std::string& id) {
    return {{"path", "/social/preflight"},
            {"status", 409},
            {"body", {{"error", "channel_token_expiring"}, {"details", {{"connectionId", id}}}}}};
}

// A null refresh token is left out of the grant altogether, which is how a backend that doesn't
// rotate it answers. The delay keeps a renewal open long enough for a second thread to meet it.
json refreshed(std::string access, json refresh = nullptr, int delay_ms = 0) {
    json grant{{"accessToken", std::move(access)}};
    if (!refresh.is_null()) grant["refreshToken"] = refresh;
    return {{"path", "/social/connections/c1/refresh"}, {"body", {{"grant", grant}}}, {"delayMs", delay_ms}};
}

}  // namespace

TEST_F(ChannelCallTest, ChecksComeInOrderAndSendNothing) {
    struct Case {
        CallRequest request;
        std::string code, message;
    };
    std::vector<Case> cases;
    // Both the method and the path are wrong here. The message about the method is expected, which
    // proves that it is checked before the path.
    auto bad = request("/nowhere");
    bad.method = "post";
    cases.push_back({bad, "channels_invalid_request", "Only POST requests carry channel tokens."});
    // One trailing slash is enough to turn an allowed path into a refused one.
    cases.push_back({request("/social/preflight/"), "channels_path_not_allowed", "This request can’t carry channel tokens."});
    auto no_bearer = request("/social/preflight");
    no_bearer.bearer = "has space";
    cases.push_back({no_bearer, "channels_invalid_request", "Sign in to pellora first."});
    auto no_user = request("/social/preflight");
    no_user.user_id = "";
    cases.push_back({no_user, "channels_invalid_request", "Not a user id."});
    // Eleven ids, one above the limit of ten.
    cases.push_back({request("/social/preflight", nullptr, {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, {}}),
                     "channels_invalid_request", "At most 10 connection in one call."});
    cases.push_back({request("/social/preflight", json::array()), "channels_invalid_request",
                     "The request body must be a JSON object."});
    cases.push_back({request("/social/preflight", "text"), "channels_invalid_request",
                     "The request body must be a JSON object."});
    for (auto& c : cases) {
        auto result = channel_call(*world.state, c.request);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
    }
    // A refused request must not reach the backend, because it might already carry tokens.
    EXPECT_TRUE(shared_backend().requests()->empty());
}

TEST_F(ChannelCallTest, AddsTheTokensThisComputerHoldsAndTakesThemOutOfTheAnswer) {
    world.put_connection("c1", connection("facebook", "FB-ACCESS-1", "FB-REFRESH-1", std::nullopt));
    ASSERT_TRUE(save_destination(*world.state, "u1", "d1", {1, "facebook", "c1", "PAGE-TOKEN-1", 1}));
    // The answer echoes tokens in three ways. A string containing a sent token is replaced as a
    // whole by "[redacted]", and the accessToken and token fields are removed.
    script({{"path", "/social/preflight"},
            {"body", {{"message", "sent FB-ACCESS-1 along"}, {"accessToken", "x"},
                      {"destinations", {{{"id", "d1"}, {"token", "PAGE-TOKEN-1"}}}}}}});

    // Three mentions of c1 must give one entry, and c9 and d9, which aren't stored, are left out
    // instead of failing the call.
    auto repeated = std::vector<std::string>(3, "c1");
    repeated.push_back("c9");
    // The caller's own "credentials" value is replaced by the one built from the store, while "a"
    // passes through.
    auto result = channel_call(*world.state, request("/social/preflight", {{"credentials", "mine"}, {"a", 1}},
                                                     {repeated, {"d1", "d9"}}));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, json::parse(R"({"message":"[redacted]","destinations":[{"id":"d1"}]})"));

    auto sent = bodies_sent_to("/social/preflight");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], json::parse(R"({"a":1,"credentials":{
        "connections":{"c1":{"accessToken":"FB-ACCESS-1","expiresAt":null}},
        "destinations":{"d1":{"token":"PAGE-TOKEN-1"}}}})"));
}

TEST_F(ChannelCallTest, WithoutTokensHereTheCallGoesOutWithoutCredentials) {
    script({{"path", "/social/preflight"}, {"body", {{"ok", true}}}});
    auto result = channel_call(*world.state, request("/social/preflight", nullptr, {{"c1"}, {"d1"}}));
    ASSERT_TRUE(result);
    // A null body goes out as an empty object, and there is no empty "credentials" field in it.
    EXPECT_EQ(bodies_sent_to("/social/preflight"), std::vector<json>{json::object()});
}

TEST_F(ChannelCallTest, AnExpiringTokenIsRenewedOnceAndTheCallRepeatedOnce) {
    world.put_connection("c1", connection("facebook", "OLD-ACCESS", "OLD-REFRESH", std::nullopt));
    // The answers are used up as follows: the first call gets expiring, the refresh gives
    // NEW-ACCESS-1, and the repeated call gets expiring again. A loop that kept renewing would
    // show up as more than two preflight bodies.
    script({expiring("c1"), refreshed("NEW-ACCESS-1", "NEW-REFRESH-1"), expiring("c1")});

    auto result = channel_call(*world.state, request("/social/preflight", nullptr, {{"c1"}, {}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 409);  // the second expiring answer goes back as it came
    auto sent = bodies_sent_to("/social/preflight");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["credentials"]["connections"]["c1"]["accessToken"], "OLD-ACCESS");
    EXPECT_EQ(sent[1]["credentials"]["connections"]["c1"]["accessToken"], "NEW-ACCESS-1");
    // The renewal must use the stored refresh token, and exactly one may be sent, since a provider
    // can reject a refresh token used twice.
    EXPECT_EQ(bodies_sent_to("/social/connections/c1/refresh"), (std::vector<json>{json{{"refreshToken", "OLD-REFRESH"}}}));
    auto stored = load_connection(*world.state, "u1", "c1")->record;
    EXPECT_EQ(stored->access_token, "NEW-ACCESS-1");
    EXPECT_EQ(stored->refresh_token, "NEW-REFRESH-1");
}

TEST_F(ChannelCallTest, AnExpiringAnswerForATokenNotSentIsReturnedAsItCame) {
    // The request below names no connections, so c7 was not part of it. Renewing and repeating
    // would change nothing about what is sent.
    script(expiring("c7"));
    auto result = channel_call(*world.state, request("/social/preflight"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 409);
    EXPECT_EQ(bodies_sent_to("/social/preflight").size(), 1u);
}

TEST_F(ChannelCallTest, ALostAuthorizationMarksTheGenerationThatWasSent) {
    // The last argument, 77, is the record's stored-at number, which the refusal has to carry.
    world.put_connection("c1", connection("facebook", "A-TOKEN-1", "R-TOKEN-1", std::nullopt, 77));
    script({{"path", "/social/preflight"},
            {"status", 409},
            {"body", {{"error", {{"code", "channel_authorization_lost"}}}, {"details", {{"connectionId", "c1"}}}}}});
    auto result = channel_call(*world.state, request("/social/preflight", nullptr, {{"c1"}, {}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 409);
    EXPECT_EQ(load_connection(*world.state, "u1", "c1")->state, Found::Refused);
    // The mark holds the number of the record that was sent, which ties the refusal to that
    // generation of the token and not to the connection in general.
    EXPECT_EQ(refused_stored_at(*world.state, world.key(ChannelKind::Connection, "c1")), 77u);
}

TEST_F(ChannelCallTest, TokensAreRenewedBeforeUseWithinTheirProvidersMargin) {
    struct Case {
        const char* provider;
        int expires_in_minutes;
        bool renewed;
    };
    // Each pair brackets a provider's margin from both sides: between 9 and 11 minutes for
    // facebook, between 44 and 46 for youtube.
    for (const Case& c : {Case{"facebook", 9, true}, Case{"facebook", 11, false}, Case{"youtube", 44, true},
                          Case{"youtube", 46, false}}) {
        // The reset clears the previous round's recorded bodies, so the size check below sees this
        // round alone, and drops a refresh answer that went unused.
        ASSERT_TRUE(shared_backend().reset());
        world.put_connection("c1", connection(c.provider, "OLD-ACCESS", "OLD-REFRESH", in_minutes(c.expires_in_minutes)));
        // The refresh answer is offered in every round, so an unwanted renewal would succeed and
        // be caught by the token comparison.
        script({refreshed("NEW-ACCESS-2"), {{"path", "/social/preflight"}, {"body", json::object()}}});
        ASSERT_TRUE(channel_call(*world.state, request("/social/preflight", nullptr, {{"c1"}, {}})));
        auto sent = bodies_sent_to("/social/preflight");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["credentials"]["connections"]["c1"]["accessToken"], c.renewed ? "NEW-ACCESS-2" : "OLD-ACCESS")
            << c.provider << " " << c.expires_in_minutes;
        // A renewal without a new refresh token keeps the old one, and no expiry means null.
        if (c.renewed) {
            auto stored = load_connection(*world.state, "u1", "c1")->record;
            EXPECT_EQ(stored->refresh_token, "OLD-REFRESH");
            EXPECT_EQ(stored->expires_at, std::nullopt);
        }
    }
}

TEST_F(ChannelCallTest, RenewalOutcomesFollowTheRecordAndTheAnswer) {
    // The defaults ask for an ordinary renewal with no margin given. The last argument is the
    // stored-at number of the token that the caller had sent.
    auto renew = [&](std::optional<std::uint64_t> margin = std::nullopt, Forced forced = Forced::No,
                     std::uint64_t sent = 0) {
        return *renew_connection(*world.state, "u1", "c1", margin, bearer, forced, sent);
    };
    world.put_connection("c1", connection("facebook", "A", std::nullopt, in_minutes(-1)));
    EXPECT_EQ(renew().state, Renewed::Refused);  // expired, nothing to renew it with
    // One minute left and no refresh token: the token can't be renewed but still works, so it is
    // ready.
    world.put_connection("c1", connection("facebook", "A", std::nullopt, in_minutes(1)));
    EXPECT_EQ(renew().state, Renewed::Ready);
    world.put_connection("c1", connection("facebook", "A", "R", std::nullopt, 5));
    EXPECT_EQ(renew().state, Renewed::Ready);  // no expiry: never due unless forced
    // The caller sent generation 4 but the store holds 5, so the stored token is already newer and
    // is returned without a request, even when forced.
    EXPECT_EQ(renew(std::nullopt, Forced::Yes, 4).record->access_token, "A");  // someone renewed meanwhile
    EXPECT_TRUE(bodies_sent_to("/social/connections/c1/refresh").empty());

    // Failures that don't say the authorization is lost leave the record in place. The old token
    // comes back as stale, and the caller can tell that it wasn't renewed.
    for (int status : {401, 500}) {
        script({{"path", "/social/connections/c1/refresh"}, {"status", status}, {"body", json::object()}});
        auto outcome = renew(std::nullopt, Forced::Yes, 5);
        EXPECT_EQ(outcome.state, Renewed::Stale) << status;
        EXPECT_EQ(outcome.record->access_token, "A");
    }
    script({{"path", "/social/connections/c1/refresh"}, {"status", 409},
            {"body", {{"error", "channel_authorization_lost"}}}});
    // A 409 with this error code is final: the outcome is refused, and later loads of the
    // connection report the same.
    EXPECT_EQ(renew(std::nullopt, Forced::Yes, 5).state, Renewed::Refused);
    EXPECT_EQ(load_connection(*world.state, "u1", "c1")->state, Found::Refused);
}

TEST_F(ChannelCallTest, TwoCallsNeedingTheSameDueTokenRenewItOnce) {
    world.put_connection("c1", connection("facebook", "OLD-ACCESS", "OLD-REFRESH", in_minutes(1)));
    // The 300 ms delay lets the second call arrive while the first is still renewing. It then has
    // to wait and use the renewed token, which has no expiry and so isn't due again.
    script({refreshed("NEW-ACCESS-3", nullptr, 300),
            {{"path", "/social/preflight"}, {"body", json::object()}, {"times", 2}}});
    std::thread first([&] { EXPECT_TRUE(channel_call(*world.state, request("/social/preflight", nullptr, {{"c1"}, {}}))); });
    std::thread second([&] { EXPECT_TRUE(channel_call(*world.state, request("/social/preflight", nullptr, {{"c1"}, {}}))); });
    first.join();
    second.join();
    // Two refreshes here would mean that the second call decided from the record it saw before the
    // first had stored its result.
    EXPECT_EQ(bodies_sent_to("/social/connections/c1/refresh").size(), 1u);
    for (const auto& sent : bodies_sent_to("/social/preflight"))
        EXPECT_EQ(sent["credentials"]["connections"]["c1"]["accessToken"], "NEW-ACCESS-3");
}

// A call holds the key locks of all its connections while it reads and
// renews them; calls that name shared connections in other orders must
// still both go out, each connection renewed once.
TEST_F(ChannelCallTest, CallsSharingDueConnectionsInOtherOrdersRenewEachOnce) {
    world.put_connection("c1", connection("facebook", "OLD-1", "REFRESH-1", in_minutes(1)));
    world.put_connection("c2", connection("facebook", "OLD-2", "REFRESH-2", in_minutes(1)));
    // The helper builds its answer for c1, so the path is changed to make it serve c2.
    json c2_refreshed = refreshed("NEW-2", nullptr, 200);
    c2_refreshed["path"] = "/social/connections/c2/refresh";
    script({refreshed("NEW-1", nullptr, 200), c2_refreshed,
            {{"path", "/social/preflight"}, {"body", json::object()}, {"times", 2}}});
    std::thread first(
        [&] { EXPECT_TRUE(channel_call(*world.state, request("/social/preflight", nullptr, {{"c1", "c2"}, {}}))); });
    // The order is reversed on purpose. If each call locked in the order given, one could hold c1
    // and wait for c2 while the other held c2 and waited for c1, and neither join would return.
    std::thread second(
        [&] { EXPECT_TRUE(channel_call(*world.state, request("/social/preflight", nullptr, {{"c2", "c1"}, {}}))); });
    first.join();
    second.join();
    EXPECT_EQ(bodies_sent_to("/social/connections/c1/refresh").size(), 1u);
    EXPECT_EQ(bodies_sent_to("/social/connections/c2/refresh").size(), 1u);
    auto sent = bodies_sent_to("/social/preflight");
    ASSERT_EQ(sent.size(), 2u);
    // The two bodies can arrive in either order, so each is checked for both renewed tokens.
    for (const auto& body : sent) {
        EXPECT_EQ(body["credentials"]["connections"]["c1"]["accessToken"], "NEW-1");
        EXPECT_EQ(body["credentials"]["connections"]["c2"]["accessToken"], "NEW-2");
    }
}

TEST_F(ChannelCallTest, TheRefreshKindSendsTheStoredRefreshTokenOrAnswersItselfWithoutOne) {
    // With no stored record there is nothing genuine to send. The page's own refreshToken isn't
    // used as a substitute; the call is answered locally with a 409 that names the connection.
    auto made_up = channel_call(*world.state, request("/social/connections/c1/refresh", {{"refreshToken", "page's"}}));
    ASSERT_TRUE(made_up);
    EXPECT_EQ(made_up->status, 409);
    EXPECT_EQ(made_up->body, json::parse(R"({"details":{"connectionIds":["c1"],"destinationIds":[]},
        "error":"channel_authorization_required","message":"Authorize this channel on this computer."})"));
    EXPECT_TRUE(shared_backend().requests()->empty());

    world.put_connection("c1", connection("facebook", "OLD-ACCESS", "OLD-REFRESH", std::nullopt));
    script(refreshed("NEW-ACCESS-4", "NEW-REFRESH-4"));
    // The stored refresh token replaces the page's value, and the unrelated field "x" is sent on.
    auto result = channel_call(*world.state, request("/social/connections/c1/refresh", {{"refreshToken", "page's"}, {"x", 1}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // The grant is stored and then removed, which leaves an empty object for the page.
    EXPECT_EQ(result->body, json::object());
    EXPECT_EQ(result->stored.connections, std::vector<std::string>{"c1"});
    EXPECT_EQ(bodies_sent_to("/social/connections/c1/refresh"),
              (std::vector<json>{json{{"refreshToken", "OLD-REFRESH"}, {"x", 1}}}));
}

TEST_F(ChannelCallTest, AHandoffStoresTheGrantAndDestinations) {
    // The grant is an array here, with the access token first and the refresh token second, while
    // refresh answers use an object. Both forms must be readable. Of the four destinations only d1
    // can be stored: d2 has an empty token, the third an id of 201 characters, and the last no id.
    script({{"path", "/social/attempts/a1/handoff"},
            {"body", {{"connection", {{"id", "c1"}, {"provider", "facebook"},
                                      {"grant", {"HANDOFF-ACCESS", "HANDOFF-REFRESH", 9999999999999}}}},
                      {"destinations", {{{"destinationId", "d1"}, {"token", "PAGE-TOKEN-2"}},
                                        {{"destinationId", "d2"}, {"token", ""}},
                                        {{"destinationId", std::string(201, 'd')}, {"token", "PAGE-TOKEN-3"}},
                                        {{"token", "PAGE-TOKEN-4"}}}}}}});
    auto result = channel_call(*world.state, request("/social/attempts/a1/handoff"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->stored.connections, std::vector<std::string>{"c1"});
    EXPECT_EQ(result->stored.destinations, std::vector<std::string>{"d1"});
    // Tokens are removed from every destination, including the ones that were not stored.
    EXPECT_EQ(result->body, json::parse(R"({"connection":{"id":"c1","provider":"facebook"},
        "destinations":[{"destinationId":"d1"},{"destinationId":"d2"},{"destinationId":")" + std::string(201, 'd') +
                                        R"("},{}]})"));
    auto stored = load_connection(*world.state, "u1", "c1")->record;
    EXPECT_EQ(stored->access_token, "HANDOFF-ACCESS");
    EXPECT_EQ(load_destination(*world.state, "u1", "d1")->record->token, "PAGE-TOKEN-2");
}

TEST_F(ChannelCallTest, AHandoffThatCantBeReadStoresNothingAndKeepsTheOldRecord) {
    world.put_connection("c1", connection("facebook", "GOOD-ACCESS", "GOOD-REFRESH", std::nullopt));
    struct Case {
        json connection;
        std::string message;
    };
    // The first two grants lack a usable access token. The last two connections have an id that
    // isn't a string or that contains a slash. The destination beside them is valid each time, so
    // a store that wrote before checking everything would leave d1 behind.
    for (const Case& c : {Case{{{"id", "c1"}, {"grant", {{"accessToken", ""}}}}, "pellora sent a grant this app can’t read."},
                          Case{{{"id", "c1"}, {"grant", {{"refreshToken", "x"}}}}, "pellora sent a grant this app can’t read."},
                          Case{{{"id", 5}}, "pellora sent a connection this app can’t read."},
                          Case{{{"id", "c/1"}}, "pellora sent a connection this app can’t read."}}) {
        script({{"path", "/social/attempts/a1/handoff"},
                {"body", {{"connection", c.connection}, {"destinations", {{{"destinationId", "d1"}, {"token", "T-12345678"}}}}}}});
        auto result = channel_call(*world.state, request("/social/attempts/a1/handoff"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "channels_bad_answer");
        EXPECT_EQ(result.error().message, c.message);
    }
    // A grant that can't be read must not cost the user a token that still works.
    EXPECT_EQ(load_connection(*world.state, "u1", "c1")->record->access_token, "GOOD-ACCESS");
    EXPECT_EQ(load_destination(*world.state, "u1", "d1")->state, Found::Missing);
}

TEST_F(ChannelCallTest, AHandoffWithoutGrantStoresDestinationsUnderTheKnownProvider) {
    world.put_connection("c1", connection("threads", "A", "R", std::nullopt));
    script({{"path", "/social/attempts/a1/handoff"},
            {"body", {{"connection", {{"id", "c1"}, {"grant", nullptr}}},
                      {"destinations", {{{"destinationId", "d1"}, {"token", "T1"}}}}}}});
    auto result = channel_call(*world.state, request("/social/attempts/a1/handoff"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->stored.connections.empty());
    // The answer names no provider, so the destination takes it from the stored record of c1.
    EXPECT_EQ(load_destination(*world.state, "u1", "d1")->record->provider, "threads");
}

TEST_F(ChannelCallTest, ACheckStoresHandedDestinationsAndADisconnectForgets) {
    // The destinations are nested under "handoff" here, not at the top level. Since c1 isn't
    // stored and the answer names no provider, the record ends up with "facebook".
    script({{"path", "/social/connections/c1/check"},
            {"body", {{"handoff", {{"destinations", {{{"destinationId", "d1"}, {"token", "PAGE-TOKEN-5"}}}}}}}}});
    auto checked = channel_call(*world.state, request("/social/connections/c1/check"));
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->stored.destinations, std::vector<std::string>{"d1"});
    EXPECT_EQ(load_destination(*world.state, "u1", "d1")->record->provider, "facebook");

    world.put_connection("c1", connection("facebook", "A", "R", std::nullopt));
    script({{"path", "/social/connections/c1/disconnect"}, {"body", json::object()}});
    // The connection to forget comes from the path, the destination from the ids listed in the
    // request.
    ASSERT_TRUE(channel_call(*world.state, request("/social/connections/c1/disconnect", nullptr, {{}, {"d1"}})));
    EXPECT_EQ(load_connection(*world.state, "u1", "c1")->state, Found::Missing);
    EXPECT_EQ(load_destination(*world.state, "u1", "d1")->state, Found::Missing);
}

TEST_F(ChannelCallTest, AnUnreachableBackendIsAnErrorWithItsReason) {
    // The test expects nothing to be listening on local port 9, so the connection fails.
    ChannelWorld nowhere("http://127.0.0.1:9");
    auto result = channel_call(*nowhere.state, request("/social/preflight"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "channels_unreachable");
    // The text in the parentheses depends on the system's reason, so just the fixed beginning is
    // compared.
    EXPECT_TRUE(result.error().message.starts_with("Couldn’t reach pellora ("));
}
