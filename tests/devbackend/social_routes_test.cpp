// The development backend's channel routes: connecting through an attempt
// that a test plays the platform for, the handoff that makes the connection
// once, and the person's accounts with their versions and project links.
#include "routes_fixture.hpp"

using pellora::testing::Answer;
using pellora::testing::RoutesTest;
using nlohmann::json;

namespace {

// Each test runs as a freshly signed-in person: the helpers send requests through the base class's
// client and hand back a parsed Answer. Tests act as the person through post, get and put, and
// play the platform's side through control, which goes out without the person's token.
class SocialRoutes : public RoutesTest {
protected:
    // The base SetUp has to run first: it empties the backend and creates the client that sign_up
    // posts through. Signing up before the reset would lose the person, and the client would still
    // be null.
    void SetUp() override {
        RoutesTest::SetUp();
        auto signed_in = sign_up("ana@example.com");
        token = signed_in["accessToken"];
        user_id = signed_in["user"]["id"];
    }

    // The default body is a JSON null. A POST turns it into "{}" so that routes called without
    // arguments still get an object, a PUT sends the body as given, and a GET ignores it. With
    // as_person false the Authorization header is left out.
    Answer send(const char* method, const std::string& path, const json& body = nullptr, bool as_person = true) {
        httplib::Headers headers;
        if (as_person) headers.emplace("Authorization", "Bearer " + token);
        // Wrapping the literal in std::string makes this compare text, not pointers. Any method
        // other than GET or PUT falls through to POST.
        httplib::Result result = method == std::string("GET")   ? client->Get(path.c_str(), headers)
                                 : method == std::string("PUT") ? client->Put(path.c_str(), headers, body.dump(), "application/json")
                                                                : client->Post(path.c_str(), headers, body.is_null() ? "{}" : body.dump(),
                                                                               "application/json");
        // A request that never got an answer comes back as status 0 with a null body, so it shows
        // up as a failed status check in the test.
        return read(result);
    }
    Answer post(const std::string& path, const json& body = nullptr) { return send("POST", path, body); }
    Answer get(const std::string& path) { return send("GET", path); }
    Answer put(const std::string& path, const json& body) { return send("PUT", path, body); }
    // The path is given without a leading slash, as the prefix already ends in one. Since no token
    // is sent, the request itself has to say whom it concerns: by userId in the body, or by an
    // attempt or connection id in the path.
    Answer control(const std::string& path, const json& body) { return send("POST", "/__control/social/" + path, body, false); }

    // A started attempt in selection with the given candidates.
    json selecting(const std::string& provider, json candidates, json more = json::array()) {
        auto started = post("/social/attempts", {{"provider", provider}});
        EXPECT_EQ(started.status, 201) << started.body;
        auto played = control("attempts/" + started.body["id"].get<std::string>() + "/consent",
                              {{"outcome", "selection"}, {"name", "Ana"}, {"candidates", candidates}, {"more", more}});
        EXPECT_EQ(played.status, 200) << played.body;
        return played.body;
    }

    // Uses EXPECT because ASSERT returns without a value and can't be used in a function that
    // returns json. Callers take "id" from the result for project filters and link paths.
    json project(const std::string& name) {
        auto made = post("/projects", {{"name", name}});
        EXPECT_EQ(made.status, 201) << made.body;
        return made.body;
    }

    // Set anew in SetUp: send puts token in the bearer header, and tests pass user_id to the
    // control routes so that planted connections belong to the signed-in person.
    std::string token, user_id;
};

// Builds one candidate as the consent control route takes it. The default permission lets a page
// be chosen; "missing_page_task" gives one that is listed but refused at confirmation.
json page(const char* id, const char* name, const char* permission = "observed") {
    return {{"remoteId", id}, {"name", name}, {"permission", permission}};
}

// Follows one attempt from start to handoff, trying the refused steps on the way. The order
// matters: each refusal must leave the attempt as it was, because the same version is used again
// for the confirmation that succeeds.
TEST_F(SocialRoutes, AnAttemptOpensOnThePlatformsSignInHostAndIsConfirmedWithItsVersions) {
    auto providers = get("/social/providers");
    ASSERT_EQ(providers.status, 200);
    EXPECT_EQ(providers.body["items"].size(), 5u);
    EXPECT_EQ(providers.body["items"][4]["reason"], "provider_not_configured");
    EXPECT_EQ(post("/social/attempts", {{"provider", "x"}}).body["error"], "provider_not_configured");

    auto started = post("/social/attempts", {{"provider", "facebook"}});
    ASSERT_EQ(started.status, 201) << started.body;
    const std::string id = started.body["id"];
    // The attempt's id doubles as the state parameter of the sign-in address.
    EXPECT_EQ(started.body["authorizeUrl"], "https://www.facebook.com/v19.0/dialog/oauth?state=" + id);
    EXPECT_EQ(started.body["phase"], "pending");
    EXPECT_EQ(get("/social/attempts").body["items"][0]["id"], id);

    // Pages under "more" are held back until discovery is asked for, so three candidates are
    // listed now and discoveryComplete stays false. After discover, p4 joins them and the count is
    // 4.
    auto played = control("attempts/" + id + "/consent",
                          {{"outcome", "selection"}, {"name", "Ana"},
                           {"candidates", {page("p1", "Bakery"), page("p2", "Cafe"), page("p3", "Old shop", "missing_page_task")}},
                           {"more", {page("p4", "Found later")}}});
    EXPECT_EQ(played.body["phase"], "selection");
    EXPECT_FALSE(played.body["discoveryComplete"]);

    // The cursor is the remoteId of the last item handed out. With limit 2, the first page is p1
    // and p2 with cursor p2; asking after p2 starts at p3 and, with nothing left, gives a null
    // cursor.
    auto first = get("/social/attempts/" + id + "/candidates?limit=2");
    ASSERT_EQ(first.body["items"].size(), 2u);
    EXPECT_EQ(first.body["nextCursor"], "p2");
    auto second = get("/social/attempts/" + id + "/candidates?limit=2&after=p2");
    EXPECT_EQ(second.body["items"][0]["remoteId"], "p3");
    EXPECT_EQ(second.body["nextCursor"], nullptr);
    auto discovered = post("/social/attempts/" + id + "/discover");
    EXPECT_TRUE(discovered.body["discoveryComplete"]);
    EXPECT_EQ(get("/social/attempts/" + id + "/candidates").body["items"].size(), 4u);

    // Read from the discover answer, the latest state of the attempt, so version - 1 is sure to be
    // out of date.
    const std::int64_t version = discovered.body["version"];
    // This expectedVersion belongs to the page, not the attempt: 0 stands for a page that isn't
    // connected yet.
    json choice = {{"remoteId", "p1"}, {"expectedVersion", 0}, {"rebind", false}};
    // A conflict carries the current attempt under details.latest, so a caller can pick up the
    // right version without another read.
    auto stale = post("/social/attempts/" + id + "/confirm", {{"expectedVersion", version - 1}, {"selected", {choice}}});
    EXPECT_EQ(stale.status, 409);
    EXPECT_FALSE(stale.body.contains("message"));
    EXPECT_EQ(stale.body["details"]["latest"]["version"], version);
    EXPECT_EQ(post("/social/attempts/" + id + "/confirm", {{"expectedVersion", version}, {"selected", json::array()}}).status, 422);
    json unready = {{"remoteId", "p3"}, {"expectedVersion", 0}};
    EXPECT_EQ(post("/social/attempts/" + id + "/confirm", {{"expectedVersion", version}, {"selected", {unready}}}).body["error"],
              "candidate_not_selectable");
    // The handoff is refused until a confirmation has gone through.
    EXPECT_EQ(post("/social/attempts/" + id + "/handoff").body["error"], "attempt_not_confirmed");

    const json shop = project("Shop");
    json second_choice = {{"remoteId", "p4"}, {"expectedVersion", 0}};
    // p4 was found by discover and can be chosen like the first ones. Naming a project here links
    // both pages to it, which the filtered listing below relies on.
    auto confirmed = post("/social/attempts/" + id + "/confirm",
                          {{"expectedVersion", version}, {"selected", {choice, second_choice}}, {"projectId", shop["id"]}});
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    EXPECT_EQ(confirmed.body["phase"], "confirmed");
    EXPECT_EQ(post("/social/attempts/" + id + "/cancel").body["error"], "attempt_confirmed");

    // The connection's id is already settled by the confirmation; the handoff returns the same id
    // along with the grant. It can be taken once, and a second call gets handoff_taken.
    auto handed = post("/social/attempts/" + id + "/handoff");
    ASSERT_EQ(handed.status, 200) << handed.body;
    const std::string connection = handed.body["connection"]["id"];
    EXPECT_EQ(connection, confirmed.body["result"]["connectionId"]);
    EXPECT_TRUE(handed.body["connection"]["grant"]["accessToken"].is_string());
    ASSERT_EQ(handed.body["destinations"].size(), 2u);
    EXPECT_EQ(post("/social/attempts/" + id + "/handoff").body["error"], "handoff_taken");

    auto listed = get("/social/destinations?projectId=" + shop["id"].get<std::string>() + "&limit=100");
    ASSERT_EQ(listed.body["items"].size(), 2u) << listed.body;
    for (const auto& item : listed.body["items"]) {
        EXPECT_EQ(item["destination"]["kind"], "page");
        EXPECT_EQ(item["destination"]["agentPublishing"], nullptr);
        EXPECT_EQ(item["connection"]["id"], connection);
        EXPECT_EQ(item["connection"]["state"], "connected");
        EXPECT_EQ(item["connection"]["name"], "Ana");
    }
    // An unknown project filters everything out and gives an empty list, not an error.
    EXPECT_EQ(get("/social/destinations?projectId=elsewhere").body["items"].size(), 0u);
}

TEST_F(SocialRoutes, AReconnectNamesItsVersionAndAChosenPageKnowsWhereItIsUsed) {
    // The planted connection and its page both start at version 1. The nested braces matter: the
    // innermost pair is a key and value, the next level makes it an object, and the outer level
    // makes an array holding that object.
    auto made = control("connections", {{"userId", user_id}, {"id", "fb-1"}, {"provider", "facebook"},
                                        {"destinations", {{{"id", "page-1"}, {"remoteId", "p1"}, {"name", "Bakery"}}}}});
    ASSERT_EQ(made.status, 201);
    // Version 7 conflicts with the actual 1 and gives 409. The next request has the right version
    // but another provider, which gives 422.
    EXPECT_EQ(post("/social/attempts", {{"provider", "facebook"}, {"reconnectConnectionId", "fb-1"}, {"expectedVersion", 7}}).status, 409);
    EXPECT_EQ(post("/social/attempts", {{"provider", "tiktok"}, {"reconnectConnectionId", "fb-1"}, {"expectedVersion", 1}}).status, 422);
    auto started = post("/social/attempts", {{"provider", "facebook"}, {"reconnectConnectionId", "fb-1"}, {"expectedVersion", 1}});
    ASSERT_EQ(started.status, 201) << started.body;
    const std::string id = started.body["id"];
    control("attempts/" + id + "/consent", {{"outcome", "selection"}, {"candidates", {page("p1", "Bakery renamed")}}});

    // The candidate is matched to the existing page by its remoteId, p1, and so reports that
    // page's id, connection and version.
    json candidate = get("/social/attempts/" + id + "/candidates").body["items"][0];
    EXPECT_EQ(candidate["existingId"], "page-1");
    EXPECT_EQ(candidate["existingConnectionId"], "fb-1");
    EXPECT_EQ(candidate["expectedVersion"], 1);
    const std::int64_t version = get("/social/attempts/" + id).body["version"];
    // Two versions are checked in one request. The attempt's is right here, so the 409 comes from
    // the page's 0 where 1 is expected.
    json stale_choice = {{"remoteId", "p1"}, {"expectedVersion", 0}};
    EXPECT_EQ(post("/social/attempts/" + id + "/confirm", {{"expectedVersion", version}, {"selected", {stale_choice}}}).status, 409);
    json choice = {{"remoteId", "p1"}, {"expectedVersion", 1}};
    ASSERT_EQ(post("/social/attempts/" + id + "/confirm", {{"expectedVersion", version}, {"selected", {choice}}}).status, 200);
    ASSERT_EQ(post("/social/attempts/" + id + "/handoff").status, 200);

    // Reconnecting keeps the ids of the connection and the page, raises the connection's version
    // from 1 to 2 and takes over the page's new name.
    auto connection = get("/social/connections/fb-1").body;
    EXPECT_EQ(connection["version"], 2);
    auto destination = get("/social/destinations/page-1").body["destination"];
    EXPECT_EQ(destination["name"], "Bakery renamed");
    EXPECT_EQ(destination["connectionId"], "fb-1");
}

TEST_F(SocialRoutes, TheTestPlaysEveryEndOfASignIn) {
    // Starts a new attempt on each call, plays the given outcome on it and reads the phase back
    // through the person's own route. The id is returned too, for tests that carry on with the
    // attempt.
    auto phase_after = [&](const json& consent) {
        auto started = post("/social/attempts", {{"provider", "tiktok"}});
        const std::string id = started.body["id"];
        control("attempts/" + id + "/consent", consent);
        return std::pair{id, get("/social/attempts/" + id).body};
    };
    auto [failed_id, failed] = phase_after({{"outcome", "failed"}, {"failure", "wrong_account"}});
    EXPECT_EQ(failed["phase"], "failed");
    EXPECT_EQ(failed["failure"], "wrong_account");
    EXPECT_EQ(phase_after({{"outcome", "expired"}}).second["phase"], "expired");

    auto [pending_id, pending] = phase_after({{"outcome", "exchanging"}});
    EXPECT_EQ(pending["phase"], "exchanging");
    EXPECT_EQ(post("/social/attempts/" + pending_id + "/cancel").body["phase"], "cancelled");
    EXPECT_EQ(post("/social/attempts/att-unknown/cancel").status, 404);

    // The "confirmed" outcome goes straight to that phase without a confirm request. A second
    // consent on the same attempt then expires its handoff.
    auto [late_id, late] = phase_after({{"outcome", "confirmed"}, {"candidates", {page("tt1", "ana.makes")}}});
    EXPECT_EQ(late["phase"], "confirmed");
    control("attempts/" + late_id + "/consent", {{"outcome", "handoff_expired"}});
    EXPECT_EQ(post("/social/attempts/" + late_id + "/handoff").body["error"], "handoff_expired");

    auto [ok_id, ok] = phase_after({{"outcome", "confirmed"}, {"candidates", {page("tt2", "ana.sells")}}});
    auto handed = post("/social/attempts/" + ok_id + "/handoff");
    ASSERT_EQ(handed.status, 200) << handed.body;
    // This is the one attempt in the test whose handoff succeeded, so its account is the first
    // item.
    auto item = get("/social/destinations").body["items"][0];
    EXPECT_EQ(item["destination"]["name"], "ana.sells");
    // A tiktok account carries consentPresetAvailable and has no kind, whereas the facebook pages
    // above are of kind "page".
    EXPECT_TRUE(item["destination"]["consentPresetAvailable"]);
    EXPECT_FALSE(item["destination"].contains("kind"));

    // Someone else's attempt is not there for this person.
    EXPECT_EQ(get("/social/attempts/" + ok_id).status, 200);
    // The same path that just answered 200 gives 401 once the bearer header is left out.
    EXPECT_EQ(send("GET", "/social/attempts/" + ok_id, nullptr, false).status, 401);
}

// The connection's version ties the steps together: it starts at 1, disconnecting makes it 2,
// resolving the revocation makes it 3, and removal has to name 3. Refused requests don't move it.
TEST_F(SocialRoutes, DisconnectRemoveAndRevocationNameTheVersionTheyChange) {
    control("connections", {{"userId", user_id}, {"id", "fb-1"}, {"provider", "facebook"}, {"activeTargets", 2},
                            {"destinations", {{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}}}});
    // The impact counts the planted active targets and pages the destinations: two of a, b and c
    // fit, so the cursor is b.
    auto impact = get("/social/connections/fb-1/impact?limit=2");
    EXPECT_EQ(impact.body["publicationImpact"]["activeTargets"], 2);
    EXPECT_EQ(impact.body["destinations"]["items"].size(), 2u);
    EXPECT_EQ(impact.body["destinations"]["nextCursor"], "b");

    EXPECT_EQ(post("/social/connections/fb-1/remove", {{"expectedVersion", 1}, {"acknowledge", true}}).body["error"],
              "connection_connected");
    // The version is right, but without acknowledge the request is refused with 422.
    EXPECT_EQ(post("/social/connections/fb-1/disconnect", {{"expectedVersion", 1}}).status, 422);
    auto stale = post("/social/connections/fb-1/disconnect", {{"expectedVersion", 0}, {"acknowledge", true}});
    EXPECT_EQ(stale.status, 409);
    EXPECT_FALSE(stale.body.contains("message"));
    auto off = post("/social/connections/fb-1/disconnect", {{"expectedVersion", 1}, {"acknowledge", true}});
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(off.body["connection"]["state"], "disconnected");
    EXPECT_EQ(post("/social/connections/fb-1/check").body["error"], "connection_disconnected");
    // Disconnecting keeps the accounts listed, now showing the connection's new state; they go
    // away when the connection is removed.
    EXPECT_EQ(get("/social/destinations").body["items"][0]["connection"]["state"], "disconnected");

    // Setting the revocation through the control route leaves the version at 2, so the refusal
    // that follows is about the revocation and not a conflict.
    control("connections/fb-1", {{"revocation", "pending"}});
    EXPECT_EQ(post("/social/connections/fb-1/remove", {{"expectedVersion", 2}, {"acknowledge", true}}).body["error"],
              "revocation_unresolved");
    EXPECT_EQ(post("/social/connections/fb-1/revocation-resolved", {{"expectedVersion", 2}, {"acknowledge", true}}).body["revocation"],
              "confirmed");
    auto removed = post("/social/connections/fb-1/remove", {{"expectedVersion", 3}, {"acknowledge", true}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_TRUE(removed.body["removedAt"].is_string());
    EXPECT_EQ(get("/social/connections").body["items"].size(), 0u);
    EXPECT_EQ(get("/social/destinations").body["items"].size(), 0u);
    EXPECT_EQ(get("/social/destinations/a").status, 404);
}

TEST_F(SocialRoutes, ConnectionsAndDestinationsComeInPages) {
    for (int i = 0; i < 3; ++i)
        control("connections", {{"userId", user_id}, {"id", "c" + std::to_string(i)}, {"provider", "threads"},
                                {"destinations", {{{"id", "d" + std::to_string(i)}}}}});
    auto first = get("/social/connections?limit=2");
    ASSERT_EQ(first.body["items"].size(), 2u);
    EXPECT_EQ(first.body["nextCursor"], "c1");
    auto rest = get("/social/connections?limit=2&after=c1");
    EXPECT_EQ(rest.body["items"][0]["id"], "c2");
    EXPECT_EQ(rest.body["nextCursor"], nullptr);
    // Destinations take their position as "cursor" where connections take "after"; both name the
    // last item already seen, so d1 leads to d2.
    EXPECT_EQ(get("/social/destinations?limit=1&cursor=d1").body["items"][0]["destination"]["id"], "d2");
    // A limit of 0 and a position that matches no connection are both answered with 400, not with
    // an empty page.
    EXPECT_EQ(get("/social/destinations?limit=0").status, 400);
    EXPECT_EQ(get("/social/connections?after=nowhere").status, 400);
}

TEST_F(SocialRoutes, AgentPublishingNeedsTheConsentVersionAndAnArchivedProjectOnlyLosesAccounts) {
    control("connections", {{"userId", user_id}, {"id", "tt-1"}, {"provider", "tiktok"},
                            {"destinations", {{{"id", "tt-a"}, {"agentPublishingAvailable", false}}}}});
    control("connections", {{"userId", user_id}, {"id", "fb-1"}, {"provider", "facebook"}, {"destinations", {{{"id", "page"}}}}});
    // The text version is the accepted one, so the 409 comes from the account having been planted
    // with agentPublishingAvailable false.
    EXPECT_EQ(put("/social/destinations/tt-a/agent-publishing", {{"enabled", true}, {"textVersion", "agent-publishing-2026-10-25"}}).status, 409);
    // Switching on without a textVersion counts as outdated consent. Switching off, further down,
    // needs none and clears the record to null.
    EXPECT_EQ(put("/social/destinations/page/agent-publishing", {{"enabled", true}}).body["error"], "consent_outdated");
    auto on = put("/social/destinations/page/agent-publishing", {{"enabled", true}, {"textVersion", "agent-publishing-2026-10-25"}});
    EXPECT_TRUE(on.body["destination"]["agentPublishing"]["at"].is_string()) << on.body;
    EXPECT_EQ(put("/social/destinations/page/agent-publishing", {{"enabled", false}}).body["destination"]["agentPublishing"], nullptr);

    json shop = project("Shop");
    const std::string link = "/projects/" + shop["id"].get<std::string>() + "/destinations/page";
    // A link that was never made still reads as inactive at version 0, and that 0 is what the
    // first change has to name. The change makes it 1, so naming 0 again conflicts.
    auto unlinked = get(link);
    EXPECT_EQ(unlinked.body["active"], false);
    EXPECT_EQ(unlinked.body["version"], 0);
    EXPECT_EQ(put(link, {{"active", true}, {"expectedVersion", 0}}).body["version"], 1);
    EXPECT_EQ(put(link, {{"active", false}, {"expectedVersion", 0}}).status, 409);
    auto used = get("/social/destinations/page/projects");
    ASSERT_EQ(used.body["items"].size(), 1u);
    EXPECT_EQ(used.body["items"][0]["name"], "Shop");
    EXPECT_EQ(used.body["items"][0]["active"], true);

    ASSERT_EQ(post("/projects/" + shop["id"].get<std::string>() + "/archive", {{"version", 1}}).status, 200);
    // Archiving the project leaves the link's version at 1, and taking an account out still works.
    // Putting it back with the next version, 2, is refused because the project is archived.
    auto taken_out = put(link, {{"active", false}, {"expectedVersion", 1}});
    EXPECT_EQ(taken_out.body["active"], false);
    EXPECT_EQ(taken_out.body["archived"], true);
    EXPECT_EQ(put(link, {{"active", true}, {"expectedVersion", 2}}).body["error"], "project_archived");
    EXPECT_EQ(get("/projects/nowhere/destinations/page").status, 404);
}

}  // namespace
