/*
 * Checks the rules that need neither a store nor a backend: which ids, tokens and paths are
 * accepted, how records and grants are read, and how secrets are taken out of an answer. The
 * readers return an empty optional for text they don't accept, so the tables pair each input with
 * its value or with nullopt. A grant becomes a Connection through connection_from_grant, and that
 * is the record the serializing tests write and read back.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "channels/channel_call.hpp"
#include "channels/channel_records.hpp"
#include "channels/channel_rules.hpp"

using namespace pellora::channels;
using nlohmann::json;

// Both limits are inclusive: 200 characters for an id and 8192 for a token pass, one more fails.
// The bar is refused in ids because it separates the parts of a record's key.
TEST(ChannelRules, IdsTokensAndPathSegments) {
    const std::string id200(200, 'a'), id201(201, 'a'), token8192(8192, 'T'), token8193(8193, 'T');
    EXPECT_TRUE(is_channel_id(id200));
    EXPECT_FALSE(is_channel_id(id201));
    EXPECT_FALSE(is_channel_id(""));
    EXPECT_FALSE(is_channel_id("a|b"));
    EXPECT_FALSE(is_channel_id("a b"));
    EXPECT_TRUE(is_channel_id("a/b"));  // a channel id, but never a path segment
    EXPECT_FALSE(is_path_segment("a/b"));
    EXPECT_TRUE(is_channel_token(token8192));
    EXPECT_FALSE(is_channel_token(token8193));
    EXPECT_FALSE(is_channel_token("has space"));
    // The two escaped bytes are one accented letter in UTF-8; a token can't hold it.
    EXPECT_FALSE(is_channel_token("caf\xC3\xA9"));
    // "..a" passes because just the whole segments "." and ".." are special. The percent sign is
    // refused altogether, so no encoded character gets into a path.
    for (const char* good : {"page.1", "a~b", "x_y-z", "..a"}) EXPECT_TRUE(is_path_segment(good)) << good;
    for (const char* bad : {".", "..", "", "a%20", "a?b"}) EXPECT_FALSE(is_path_segment(bad)) << bad;
}

TEST(ChannelRules, IdListsDropRepeatsAndRefuseTooManyOrBadIds) {
    // Three entries pass a limit of two because repeats are dropped before counting; the first
    // occurrence keeps its place.
    EXPECT_EQ(*check_channel_ids({"a", "b", "a"}, 2, "connection"), (std::vector<std::string>{"a", "b"}));
    auto too_many = check_channel_ids({"a", "b", "c"}, 2, "connection");
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().code, "channels_invalid_request");
    EXPECT_EQ(too_many.error().message, "At most 2 connection in one call.");
    // Listed ids have to be usable as path segments too: "a/b" fails here although is_channel_id
    // accepts it.
    for (const char* bad : {".", "..", "a|b", "a/b"}) {
        auto refused = check_channel_ids({bad}, 10, "destination");
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, "Not a destination id.");
    }
    EXPECT_TRUE(check_channel_ids({"a.b", "c~d"}, 10, "destination"));
}

TEST(ChannelRecords, SerializeInRecordOrderAndReadBackBothForms) {
    Connection record{1, "facebook", "AT", std::nullopt, std::nullopt, 42};
    // The text is compared whole, so the order of the fields counts, and absent optional values
    // are written as null instead of being left out.
    EXPECT_EQ(serialize_connection(record),
              R"({"v":1,"provider":"facebook","accessToken":"AT","refreshToken":null,"expiresAt":null,"storedAt":42})");
    EXPECT_EQ(parse_connection(serialize_connection(record)), record);
    // The array form goes by position, in the same order as the object's fields: version,
    // provider, access token, refresh token, expiry, time stored.
    EXPECT_EQ(parse_connection(R"([1,"facebook","AT","RT",7,42])"),
              (Connection{1, "facebook", "AT", "RT", 7, 42}));
    // Reading is looser than writing: keys may come in another order, unknown ones are ignored,
    // and missing optional ones read as empty.
    EXPECT_EQ(parse_connection(R"({"storedAt":42,"accessToken":"AT","provider":"facebook","v":1,"x":0})"), record);

    Destination page{1, "facebook", "c1", "PT", 9};
    EXPECT_EQ(serialize_destination(page), R"({"v":1,"provider":"facebook","connectionId":"c1","token":"PT","storedAt":9})");
    EXPECT_EQ(parse_destination(serialize_destination(page)), page);

    // Damaged items read as absent, never as errors.
    for (const char* damaged : {"{}", "not json", R"({"v":2,"provider":"x","accessToken":"a","storedAt":1})",
                                R"({"v":1,"provider":"x","accessToken":"","storedAt":1})",
                                R"({"v":1,"provider":"x","accessToken":"a","storedAt":-1})",
                                R"({"v":1,"provider":"x","accessToken":"a","storedAt":1,"expiresAt":1.5})",
                                R"([1,"x","a",null,null])"})
        EXPECT_FALSE(parse_connection(damaged)) << damaged;
    // A destination names the connection it came from, and that id must itself be valid; without
    // it, as in the next line, the record is unreadable.
    EXPECT_FALSE(parse_destination(R"({"v":1,"provider":"x","connectionId":"a|b","token":"t","storedAt":1})"));
    EXPECT_FALSE(parse_destination(R"({"v":1,"provider":"x","token":"t","storedAt":1})"));
}

TEST(ChannelRecords, GrantForms) {
    // An empty grant means the text must be turned down as a whole, not read in part.
    struct Case {
        const char* text;
        std::optional<Grant> grant;
    };
    // The array form takes one to three entries by position: access token, refresh token, expiry.
    // A fourth is refused, whereas an unknown key in the object form is ignored.
    const Case cases[] = {
        {R"({"accessToken":"A"})", Grant{"A", std::nullopt, std::nullopt}},
        {R"({"accessToken":"A","refreshToken":"R","expiresAt":5,"other":true})", Grant{"A", "R", 5}},
        {R"({"accessToken":"A","refreshToken":null,"expiresAt":null})", Grant{"A", std::nullopt, std::nullopt}},
        {R"(["A"])", Grant{"A", std::nullopt, std::nullopt}},
        {R"(["A","R",5])", Grant{"A", "R", 5}},
        {R"(["A","R",5,6])", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"refreshToken":"R"})", std::nullopt},
        {R"({"accessToken":""})", std::nullopt},  // would overwrite good tokens with none
        {R"({"accessToken":"A","expiresAt":-1})", std::nullopt},
        {R"({"accessToken":"A","expiresAt":1.5})", std::nullopt},
        {R"({"accessToken":7})", std::nullopt},
        {R"("A")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_grant(json::parse(c.text)), c.grant) << c.text;
}

TEST(ChannelRecords, ConnectionFromGrantNeverCarriesAnOldExpiry) {
    // A renewal may leave out the refresh token, and the old one is then kept, since dropping it
    // would end all further renewals. The expiry isn't carried over: it belonged to the replaced
    // access token.
    auto kept = connection_from_grant({"A", std::nullopt, std::nullopt}, "youtube", "old refresh");
    EXPECT_EQ(kept.refresh_token, "old refresh");
    EXPECT_EQ(kept.expires_at, std::nullopt);
    EXPECT_GT(kept.stored_at, 0u);
    // An empty refresh token counts as none, so "old" stays; a non-empty one replaces it.
    EXPECT_EQ(connection_from_grant({"A", "", 9}, "x", "old").refresh_token, "old");
    EXPECT_EQ(connection_from_grant({"A", "new", 9}, "x", "old").refresh_token, "new");
}

TEST(ChannelCall, AllowListGivesEachPathItsKind) {
    const std::string id200(200, 'c'), id201(201, 'c');
    struct Case {
        std::string path;
        std::optional<CallKind> kind;
    };
    // Paths must match in full: a missing first slash, a trailing or doubled slash or a query is
    // enough to refuse one. Ids inside a path obey the segment rules, so 200 characters pass and
    // 201 don't.
    const Case cases[] = {
        {"/social/preflight", CallKind::Plain},
        {"/social/tiktok/preflight", CallKind::Plain},
        {"/social/attempts/a1/handoff", CallKind::Handoff},
        {"/social/connections/c1/refresh", CallKind::Refresh},
        {"/social/connections/c1/check", CallKind::Check},
        {"/social/connections/" + id200 + "/disconnect", CallKind::Disconnect},
        {"/social/connections/" + id201 + "/disconnect", std::nullopt},
        {"/publication-stats/refresh", CallKind::Plain},
        {"/publications/p1/reschedule", CallKind::Plain},
        {"/publications/p1/cancel", CallKind::Plain},
        {"/publications/p1/targets/t1/actions", CallKind::Plain},
        {"/projects/p1/publications", CallKind::Plain},
        {"social/preflight", std::nullopt},
        {"/social/preflight/", std::nullopt},
        {"//social/preflight", std::nullopt},
        {"/social//preflight", std::nullopt},
        {"/social/preflight?x=1", std::nullopt},
        {"/social/connections/a b/check", std::nullopt},
        {"/social/connections/../check", std::nullopt},
        {"/social/connections/%2e/check", std::nullopt},
        {"/social/destinations", std::nullopt},
        {"/projects/p1/content", std::nullopt},
    };
    for (const auto& c : cases) {
        // The result is empty for a refused path; reducing it to its kind lets both outcomes be
        // compared in one line.
        auto allowed = allowed_channel_path(c.path);
        EXPECT_EQ(allowed ? std::optional(allowed->kind) : std::nullopt, c.kind) << c.path;
    }
    // The connection id is taken from the path itself, so the caller needn't pass it separately.
    EXPECT_EQ(allowed_channel_path("/social/connections/c~1/check")->connection_id, "c~1");
}

TEST(ChannelSecrets, StripRemovesTokenKeysAndRedactReplacesEchoedSecrets) {
    json body = json::parse(R"({
        "grant": {"accessToken": "x"}, "accessToken": "y", "handoff": {}, "credentials": {}, "token": "kept",
        "items": [{"refreshToken": "r", "name": "n"}],
        "destinations": [{"destinationId": "d1", "token": "gone", "nested": {"token": "gone too"}}],
        "message": "the token LONGSECRET1 was rejected", "short": "abc1234 echoed", "count": 3
    })");
    // Works by key name at each depth: grant, accessToken, refreshToken, handoff and credentials
    // go wherever they stand. "token" goes just beneath "destinations", nested objects included,
    // so the one at the top is kept.
    strip_channel_secrets(body);
    // Catches secrets echoed inside other text, replacing the whole string rather than the
    // matching part. The seven characters of "abc1234" are too few to be searched for, so that
    // message stays, while the eleven of "LONGSECRET1" are enough.
    redact_channel_secrets(body, {"LONGSECRET1", "abc1234"});
    EXPECT_EQ(body, json::parse(R"({
        "token": "kept", "items": [{"name": "n"}],
        "destinations": [{"destinationId": "d1", "nested": {}}],
        "message": "[redacted]", "short": "abc1234 echoed", "count": 3
    })"));
}
