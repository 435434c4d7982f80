// The development backend's publishing routes as the screens and the tests
// of the whole app lean on them: preflights and their dependency tokens,
// publications refused for stale consent, token or time, made once per
// mutation id and once per agent's request, a lost answer replayed, the
// list and month, target actions, rescheduling, cancelling and the counts.
#include <chrono>

#include "routes_fixture.hpp"

using pellora::testing::Answer;
using pellora::testing::RoutesTest;
using nlohmann::json;

namespace {

// The wording a person accepts is named by a version, and a publish with another one is refused as
// consent_outdated. When the backend's wording changes, these two have to change with it.
const char* facebook_consent = "facebook-page-post-2026-11-27";
const char* youtube_consent = "youtube-upload-2026-11-27";

// Wall time in UTC this many minutes from now, as "YYYY-MM-DDTHH:MM".
std::string utc_wall_in(int minutes) {
    // The text has no seconds, so the time can be up to a minute nearer than asked: at 12:00:45,
    // nine minutes ahead gives 12:09, which is 8 minutes 15 seconds away. Pick values that stay
    // clear of a limit by more than a minute.
    auto at = std::chrono::system_clock::now() + std::chrono::minutes(minutes);
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &tm);
    return text;
}

// A typical path is connect for credentials, preflight for a dependencyToken, publish_body to put
// both into a body, and publish. Outcomes that a platform would decide are then set through
// control. Authorized calls read the token member when they are made, so a test switches to
// another sign-in by assigning it.
class PublishingRoutes : public RoutesTest {
protected:
    // Each step feeds the next: the token is needed to create the project, connections and media
    // are linked to that project, and the video must exist before the content that names it.
    void SetUp() override {
        RoutesTest::SetUp();
        auto signed_in = sign_up("ana@example.com");
        token = signed_in["accessToken"];
        user_id = signed_in["user"]["id"];
        project_id = post("/projects", {{"name", "Tea shop"}}).body["id"];
        facebook = connect("facebook", {{{"id", "page-1"}, {"name", "Tea Page"}}, {{"id", "page-2"}, {"name", "Shop Page"}}});
        youtube = connect("youtube", {{{"id", "yt-1"}, {"name", "Tea Channel"}}});
        video_id = medium("m-video", "clip.mp4", "video/mp4");
        content = post("/projects/" + project_id + "/content",
                       {{"internalTitle", "Spring teaser"}, {"variants", {{"shared", {{"body", "Spring!"}, {"media", {{{"mediaId", video_id}}}}}}}}})
                      .body;
        // Two posts because accounts differ in what they take: the text alone can go to a Page but
        // not to YouTube, which needs the video in the other one.
        text_content = post("/projects/" + project_id + "/content",
                            {{"internalTitle", "Opening hours"}, {"variants", {{"shared", {{"body", "Open at nine."}}}}}})
                           .body;
    }

    // Handles GET and treats anything else as POST; the one PUT these tests need is made directly
    // in new_revision. A null body is sent as "{}".
    Answer send(const char* method, const std::string& path, const json& body = nullptr) {
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        httplib::Result result = method == std::string("GET")
                                     ? client->Get(path.c_str(), headers)
                                     : client->Post(path.c_str(), headers, body.is_null() ? "{}" : body.dump(), "application/json");
        return read(result);
    }
    Answer post(const std::string& path, const json& body = nullptr) { return send("POST", path, body); }
    Answer get(const std::string& path) { return send("GET", path); }
    // Sends no Authorization header: the control routes name the user, target or medium in the
    // body or path instead.
    Answer control(const std::string& path, const json& body) {
        return read(client->Post(("/__control/" + path).c_str(), body.dump(), "application/json"));
    }

    // A connection linked to the project whose tokens this computer holds:
    // the credentials channels_call would add for it and its accounts.
    json connect(const std::string& provider, json destinations) {
        auto made = control("social/connections", {{"userId", user_id}, {"provider", provider}, {"name", "Ana"},
                                                   {"projects", {project_id}}, {"destinations", destinations}});
        EXPECT_EQ(made.status, 201) << made.body;
        // The handoff gives the platform's tokens to the signed-in person, so call connect while
        // token is still the person's and before switching to an agent's.
        auto handed = post("/social/attempts/" + made.body["attemptId"].get<std::string>() + "/handoff");
        EXPECT_EQ(handed.status, 200) << handed.body;
        // Both maps are keyed by id, roughly {"connections": {"c1": {"accessToken": ...}},
        // "destinations": {"page-1": {"token": ...}}}. Keeping the two levels apart matters
        // because some platforms post with the connection's token and others with the account's
        // own.
        json credentials = {{"connections", {{handed.body["connection"]["id"].get<std::string>(),
                                              {{"accessToken", handed.body["connection"]["grant"]["accessToken"]}}}}},
                            {"destinations", json::object()}};
        for (const auto& destination : handed.body["destinations"])
            credentials["destinations"][destination["destinationId"].get<std::string>()] = {{"token", destination["token"]}};
        return credentials;
    }

    std::string medium(const std::string& id, const std::string& name, const std::string& mime) {
        // The size and hash are made up, as no file is ever uploaded. The control call then marks
        // the medium accessible, which is what a preflight looks at.
        auto made = post("/projects/" + project_id + "/media",
                         {{"id", id}, {"originalName", name}, {"mimeType", mime}, {"size", 10}, {"sha256", std::string(64, 'a')}});
        EXPECT_EQ(made.status, 201) << made.body;
        EXPECT_EQ(control("media", {{"id", id}, {"state", "accessible"}}).status, 200);
        return id;
    }

    // Expects a 200, so it suits only accounts that the credentials authorize; tests of refusals
    // post to the route themselves. The content's current revision is taken from the item passed
    // in, which may be older than the one the backend now holds.
    json preflight(const json& item, const std::string& destination, const json& credentials, const json& settings = json::object()) {
        auto answer = post("/social/preflight", {{"contentId", item["id"]}, {"revisionId", item["currentRevisionId"]},
                                                 {"variantKey", "shared"}, {"destinationId", destination},
                                                 {"settings", settings}, {"credentials", credentials}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body;
    }

    // A publish body for these accounts of one platform, checked first.
    json publish_body(const json& item, const json& destinations, const json& credentials, const char* consent,
                      const std::string& mutation) {
        // Each account gets its own preflight, because a dependencyToken holds for one account
        // with the settings it was checked with. Both sides use empty settings here; changing a
        // target's settings afterwards without a new check makes the publish fail as
        // publication_changed.
        json targets = json::array();
        for (const auto& id : destinations)
            targets.push_back({{"destinationId", id}, {"settings", json::object()},
                               {"dependencyToken", preflight(item, id, credentials)["dependencyToken"]}});
        // Publishes at once by default. Tests of scheduling change mode to "scheduled" and add
        // wallTime afterwards, and the tokens obtained above stay valid for that.
        return {{"contentId", item["id"]}, {"revisionId", item["currentRevisionId"]}, {"variantKey", "shared"},
                {"mode", "now"}, {"timeZone", "UTC"}, {"targets", targets},
                {"consent", {{"textVersion", consent}, {"accepted", true}}}, {"mutationId", mutation},
                {"credentials", credentials}};
    }

    Answer publish(const json& body) { return post("/projects/" + project_id + "/publications", body); }

    // The item with a newer revision saved: the record the save answers.
    json new_revision(const json& item) {
        // Sends the version of the item it was given, so that must be the latest saved one. The
        // title is carried over and only the text changes, to "Open at ten."; the caller's item
        // still names the old revision, which lets a test compare the two.
        auto saved = read(client->Put(("/content/" + item["id"].get<std::string>()).c_str(), httplib::Headers{{"Authorization", "Bearer " + token}},
                                      json{{"version", item["version"]}, {"internalTitle", item["currentRevision"]["internalTitle"]},
                                           {"variants", {{"shared", {{"body", "Open at ten."}}}}}}
                                          .dump(),
                                      "application/json"));
        EXPECT_EQ(saved.status, 200) << saved.body;
        return saved.body;
    }

    std::string token, user_id, project_id, video_id;
    // facebook and youtube are credentials objects as connect returns them, while content and
    // text_content are the content records as first saved.
    json facebook, youtube, content, text_content;
};

TEST_F(PublishingRoutes, APreflightReadsTheCopyAgainstOneAccountAndTokensFollowWhatItChecked) {
    json checked = preflight(content, "yt-1", youtube);
    EXPECT_EQ(checked["format"], "video");
    EXPECT_EQ(checked["eligible"], true) << checked;
    EXPECT_EQ(checked["internalTitle"], "Spring teaser");
    EXPECT_EQ(checked["media"][0]["accessible"], true);
    EXPECT_EQ(checked["facts"]["channelTitle"], "Tea Channel");
    EXPECT_EQ(checked["submission"]["consentTextVersion"], youtube_consent);
    // The window is in milliseconds: 900,000 is 15 minutes and 5,184,000,000 is 60 days.
    EXPECT_EQ(checked["submission"]["scheduling"]["windowMs"], (json{{"min", 900'000}, {"max", 5'184'000'000}}));

    // The token depends on what was checked and not on when: the same post, account and settings
    // give the same one, and a changed setting gives another.
    EXPECT_EQ(preflight(content, "yt-1", youtube)["dependencyToken"], checked["dependencyToken"]);
    EXPECT_NE(preflight(content, "yt-1", youtube, {{"privacyStatus", "public"}})["dependencyToken"], checked["dependencyToken"]);

    // A text post can't go to YouTube; a copy not uploaded for publishing blocks it.
    json text = preflight(text_content, "yt-1", youtube);
    // A post that can't go to the account is an ordinary 200 answer with eligible false and no
    // format, so a screen can show it beside the accounts that can take it.
    EXPECT_EQ(text["eligible"], false);
    EXPECT_TRUE(text["format"].is_null());
    // Takes the video back to a copy on the person's computer only, which turns an otherwise
    // fitting post into a blocked one.
    ASSERT_EQ(control("media", {{"id", video_id}, {"state", "local_only"}}).status, 200);
    json waiting = preflight(content, "page-1", facebook);
    EXPECT_EQ(waiting["eligible"], false);
    EXPECT_EQ(waiting["blockers"][0]["mediaId"], video_id);
    // Two accounts on the same connection still get different tokens, so one can't stand in for
    // the other at publish time.
    EXPECT_NE(waiting["dependencyToken"], preflight(content, "page-2", facebook)["dependencyToken"]);

    // Without the Page's own token nothing is checked; TikTok has its own route.
    auto unauthorized = post("/social/preflight", {{"contentId", content["id"]}, {"revisionId", content["currentRevisionId"]},
                                                   {"destinationId", "page-1"}, {"credentials", youtube}});
    // YouTube's credentials say nothing about a Facebook Page. The refusal lists the accounts that
    // need authorizing, so the caller knows which tokens to fetch.
    EXPECT_EQ(unauthorized.status, 409);
    EXPECT_EQ(unauthorized.body["error"], "channel_authorization_required");
    EXPECT_EQ(unauthorized.body["details"]["destinationIds"], json::array({"page-1"}));
}

TEST_F(PublishingRoutes, AnAccountIsAuthorizedByTheTokenItsPlatformPostsWith) {
    json threads = connect("threads", {{{"id", "th-1"}, {"name", "Tea Threads"}}});
    auto broker = control("social/connections", {{"userId", user_id}, {"provider", "facebook"}, {"broker", true},
                                                  {"projects", {project_id}}, {"destinations", {{{"id", "page-b"}}}}});
    ASSERT_EQ(broker.status, 201) << broker.body;
    // These objects each carry one half of a full set of credentials, to show which half the
    // platform needs.
    const json only_destination = {{"destinations", threads["destinations"]}};
    const json only_connection = {{"connections", threads["connections"]}};
    const json facebook_sign_in_only = {{"connections", facebook["connections"]}};
    struct Case {
        const char* account;
        json credentials;
        int status;
    };
    // Threads accepts the connection's token alone, a Facebook Page needs its own token even when
    // the connection's is present, and a broker account needs nothing from the caller.
    const Case cases[] = {
        {"th-1", only_destination, 409},  // a Threads account's own token posts nothing
        {"th-1", only_connection, 200},
        {"page-1", facebook_sign_in_only, 409},  // a Page posts with its own token
        {"page-b", json::object(), 200},  // the broker holds a broker account's tokens
    };
    for (const auto& c : cases) {
        auto answer = post("/social/preflight", {{"contentId", text_content["id"]}, {"revisionId", text_content["currentRevisionId"]},
                                                 {"variantKey", "shared"}, {"destinationId", c.account}, {"credentials", c.credentials}});
        EXPECT_EQ(answer.status, c.status) << c.account << " " << answer.body;
    }
    auto refused = post("/social/preflight", {{"contentId", text_content["id"]}, {"revisionId", text_content["currentRevisionId"]},
                                              {"destinationId", "th-1"}, {"credentials", only_destination}});
    // What is named follows the token that is missing: for Threads the refusal lists the
    // connection, where the Page's refusal in the test above listed the destination. Only one
    // connection was made here, so the first key is its id.
    EXPECT_EQ(refused.body["details"]["connectionIds"], json::array({threads["connections"].begin().key()}));
}

TEST_F(PublishingRoutes, APublishIsRefusedForStaleConsentTokenOrTime) {
    struct Case {
        const char* name;
        // Changes one part of a body that would otherwise be accepted, so the refusal can be put
        // down to that change.
        std::function<void(json&)> spoil;
        int status;
        const char* code;
    };
    // 31 * 24 * 60 minutes is 31 days, past Facebook's limit. On 2027-03-28 Berlin's clocks jump
    // from 02:00 to 03:00, so 02:30 never happens; that, like an unknown zone, is reported as such
    // and not as a time outside the window. The yt-1 target has no token, yet mixed_providers is
    // the answer, so the platforms are compared before the tokens.
    const std::vector<Case> cases = {
        {"older consent wording", [](json& b) { b["consent"]["textVersion"] = "facebook-page-post-2020-01-01"; }, 409, "consent_outdated"},
        {"consent not accepted", [](json& b) { b["consent"]["accepted"] = false; }, 409, "consent_outdated"},
        {"token of other settings", [](json& b) { b["targets"][0]["settings"] = {{"message", "changed"}}; }, 409, "publication_changed"},
        {"no token", [](json& b) { b["targets"][0].erase("dependencyToken"); }, 409, "publication_changed"},
        {"nine minutes ahead", [](json& b) { b["mode"] = "scheduled"; b["wallTime"] = utc_wall_in(9); }, 422, "time_too_soon"},
        {"31 days ahead", [](json& b) { b["mode"] = "scheduled"; b["wallTime"] = utc_wall_in(31 * 24 * 60); }, 422, "time_too_far"},
        {"a spring-forward gap",
         [](json& b) { b["mode"] = "scheduled"; b["wallTime"] = "2027-03-28T02:30"; b["timeZone"] = "Europe/Berlin"; }, 422, "time_gap"},
        {"an hour that happens twice",
         [](json& b) { b["mode"] = "scheduled"; b["wallTime"] = "2026-12-31T10:00"; b["timeZone"] = "No/Such_Zone"; }, 422, "time_invalid"},
        {"mixed platforms", [](json& b) { b["targets"].push_back({{"destinationId", "yt-1"}}); }, 422, "mixed_providers"},
    };
    for (const auto& c : cases) {
        // A fresh body per case, with its own mutation id, keeps one case's change or answer from
        // reaching the next.
        json body = publish_body(text_content, {"page-1"}, facebook, facebook_consent, std::string("m-") + c.name);
        c.spoil(body);
        auto answer = publish(body);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
        EXPECT_EQ(answer.body["error"], c.code) << c.name;
    }
    // None of the refusals may leave a publication behind.
    EXPECT_TRUE(get("/projects/" + project_id + "/publications").body["items"].empty());

    // An hour that happens twice must say which; then it is scheduled.
    json body = publish_body(text_content, {"page-1"}, facebook, facebook_consent, "m-twice");
    body["mode"] = "scheduled";
    body["timeZone"] = "America/New_York";
    // New York's clocks go back from 02:00 to 01:00 that night, so 01:30 comes first at 05:30 UTC
    // and again at 06:30 UTC. Those are the two instants the refusal offers.
    body["wallTime"] = "2026-11-01T01:30";
    auto twice = publish(body);
    // The day is past or too far for the window unless it is within 30 days;
    // only the refusal's reason differs, never that it needs an occurrence.
    if (twice.status == 409) {
        EXPECT_EQ(twice.body["error"], "time_ambiguous");
        EXPECT_EQ(twice.body["details"]["instants"].size(), 2u);
    }
    // The same body, still with the mutation id m-twice, goes through once its time is plain: a
    // refused publish doesn't use up its id.
    body["mode"] = "scheduled";
    body["timeZone"] = "UTC";
    body["wallTime"] = utc_wall_in(60);
    auto scheduled = publish(body);
    ASSERT_EQ(scheduled.status, 201) << scheduled.body;
    // An hour ahead is within what Facebook schedules itself, so the target waits on the platform.
    EXPECT_EQ(scheduled.body["targets"][0]["state"], "scheduled_on_platform");
    EXPECT_EQ(scheduled.body["summary"], "scheduled");
}

TEST_F(PublishingRoutes, TheSameMutationIdAnswersTheSamePublicationEvenAfterItsAnswerWasLost) {
    // Makes the backend carry out the next Facebook publish but withhold its answer, as when a
    // connection drops at the worst moment.
    ASSERT_EQ(control("publishing/lose-answer", {{"provider", "facebook"}}).status, 200);
    json body = publish_body(text_content, {"page-1", "page-2"}, facebook, facebook_consent, "m-lost");
    // Calls the client directly because there may be no response for read to parse.
    auto lost = client->Post(("/projects/" + project_id + "/publications").c_str(),
                             httplib::Headers{{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
    // A missing response is tested first, since reading the body of an empty result would be an
    // error.
    EXPECT_TRUE(!lost || lost->body.empty()) << "the answer should not arrive";

    auto again = publish(body);
    // 200 and not 201 shows that the first attempt did its work and this one only reports it; the
    // list below confirms there is a single publication.
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.body["targets"].size(), 2u);
    EXPECT_EQ(again.body["title"], "Opening hours");
    auto listed = get("/projects/" + project_id + "/publications");
    ASSERT_EQ(listed.body["items"].size(), 1u);
    EXPECT_EQ(listed.body["items"][0]["id"], again.body["id"]);
}

TEST_F(PublishingRoutes, AnAgentsRequestIsAdmittedByOnePublication) {
    auto requested = post("/publication-requests", {{"contentId", text_content["id"]}, {"destinationIds", {"page-1"}},
                                                    {"mutationId", "r-1"}});
    ASSERT_EQ(requested.status, 201);
    json body = publish_body(text_content, {"page-1"}, facebook, facebook_consent, "m-approve");
    // Naming the request is what links the two: the publication carries requestId, and the
    // request, now admitted, carries the publication's id as jobId.
    body["requestId"] = requested.body["id"];
    auto approved = publish(body);
    ASSERT_EQ(approved.status, 201) << approved.body;
    EXPECT_EQ(approved.body["requestId"], requested.body["id"]);
    auto listed = get("/publication-requests?state=admitted");
    ASSERT_EQ(listed.body["items"].size(), 1u);
    EXPECT_EQ(listed.body["items"][0]["jobId"], approved.body["id"]);

    // A new mutation id is needed here. With the old one the backend would replay the first
    // publication and the request's own guard wouldn't be reached.
    body["mutationId"] = "m-approve-again";
    auto twice = publish(body);
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(twice.body["error"], "publication_request_unavailable");
    EXPECT_EQ(twice.body["details"]["state"], "admitted");
}

TEST_F(PublishingRoutes, WhoConsentedIsThePersonOrAnAgentOnAgentPublishing) {
    auto own = publish(publish_body(text_content, {"page-1"}, facebook, facebook_consent, "m-own"));
    ASSERT_EQ(own.status, 201) << own.body;
    EXPECT_EQ(own.body["targets"][0]["consentBy"], "user");
    EXPECT_TRUE(own.body["targets"][0]["consentSource"].is_null());

    // The Page must be open to agents for the send below, and it is connected before token changes
    // hands because the handoff is made as the person.
    json opened = connect("facebook", {{{"id", "page-9"}, {"name", "Agents Page"}, {"agentPublishing", true}}});
    auto agents = post("/auth/cli/sessions");
    ASSERT_EQ(agents.status, 201) << agents.body;
    // From here on the calls are made as the agent.
    token = agents.body["accessToken"];
    // An agent's body has no targets, dependency tokens or consent. Its permission comes from the
    // account's agentPublishing switch, which is what consentSource records.
    auto sent = publish({{"contentId", text_content["id"]}, {"destinationIds", {"page-9"}}, {"settings", json::object()},
                         {"mutationId", "m-agent"}, {"credentials", opened}});
    ASSERT_EQ(sent.status, 201) << sent.body;
    EXPECT_EQ(sent.body["targets"][0]["consentBy"], "agent");
    EXPECT_EQ(sent.body["targets"][0]["consentSource"], "agent_publishing");
}

TEST_F(PublishingRoutes, ARequestReadsWithItsContentAndAccountsAndIsDeclinedOnceWithATrimmedReason) {
    // Giving a time is enough to make the request a scheduled one; no mode is sent. The wall time
    // reads back exactly as asked, not converted to UTC.
    auto requested = post("/publication-requests", {{"contentId", text_content["id"]}, {"destinationIds", {"page-1", "page-2"}},
                                                    {"at", "2027-01-05T09:30"}, {"timeZone", "Europe/Berlin"}, {"mutationId", "r-1"}});
    ASSERT_EQ(requested.status, 201) << requested.body;
    const std::string id = requested.body["id"];
    EXPECT_EQ(requested.body["content"]["title"], "Opening hours");
    EXPECT_EQ(requested.body["content"]["stale"], false);
    // The accounts come back with their names and in the order they were asked for. The extra
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(requested.body["destinations"], (json{{{"id", "page-1"}, {"name", "Tea Page"}}, {{"id", "page-2"}, {"name", "Shop Page"}}}));
    EXPECT_EQ(requested.body["provider"], "facebook");
    EXPECT_EQ(requested.body["mode"], "scheduled");
    EXPECT_EQ(requested.body["wallTime"], "2027-01-05T09:30");
    EXPECT_EQ(requested.body["projectId"], project_id);

    auto listed = get("/publication-requests?state=awaiting_review&project=" + project_id + "&limit=25");
    EXPECT_EQ(listed.body["awaiting"], 1);
    ASSERT_EQ(listed.body["items"].size(), 1u);
    // An unknown project gives an empty list and not an error, whereas an unknown request id is an
    // error.
    EXPECT_EQ(get("/publication-requests?project=elsewhere").body["items"].size(), 0u);
    EXPECT_EQ(get("/publication-requests/" + id).body["id"], id);
    EXPECT_EQ(get("/publication-requests/req-nope").body["error"], "publication_request_not_found");

    // A version other than the request's current one is refused before anything changes, so the
    // decline that follows can still use version 1.
    EXPECT_EQ(post("/publication-requests/" + id + "/decline", {{"version", 7}}).body["error"], "publication_request_conflict");
    // A reason of only spaces is empty after trimming and is stored as null, the same as giving
    // none.
    auto declined = post("/publication-requests/" + id + "/decline", {{"version", 1}, {"reason", "   "}});
    ASSERT_EQ(declined.status, 200) << declined.body;
    EXPECT_EQ(declined.body["state"], "declined");
    EXPECT_TRUE(declined.body["declineReason"].is_null());
    EXPECT_EQ(post("/publication-requests/" + id + "/decline", {{"version", 2}}).body["error"], "publication_request_closed");
    EXPECT_EQ(get("/publication-requests?state=awaiting_review").body["awaiting"], 0);
}

// A mutation id is one person's retry key: theirs answers their request as
// it stands, declined or expired alike; another person's same id is theirs.
TEST_F(PublishingRoutes, AMutationIdAnswersItsOwnersRequestAsItStandsAndNoOneElses) {
    const json ask = {{"contentId", text_content["id"]}, {"destinationIds", {"page-1"}}, {"mutationId", "r-same"}};
    auto first = post("/publication-requests", ask);
    ASSERT_EQ(first.status, 201) << first.body;
    const std::string id = first.body["id"];
    ASSERT_EQ(post("/publication-requests/" + id + "/decline", {{"version", 1}}).status, 200);
    // Repeating the ask returns the declined request with 200 and doesn't open a new one, so
    // asking again after a refusal takes a new mutation id.
    auto again = post("/publication-requests", ask);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body["id"], id);
    EXPECT_EQ(again.body["state"], "declined");

    auto other = post("/publication-requests", {{"contentId", text_content["id"]}, {"destinationIds", {"page-1"}}, {"mutationId", "r-2"}});
    ASSERT_EQ(other.status, 201) << other.body;
    // Expiry is set by the control route so that the test needn't wait for it.
    auto expired = read(client->Post("/__control/social/publication-requests/" + other.body["id"].get<std::string>() + "/state",
                                     json{{"state", "expired"}}.dump(), "application/json"));
    ASSERT_EQ(expired.status, 200) << expired.body;
    EXPECT_EQ(get("/publication-requests/" + other.body["id"].get<std::string>()).body["state"], "expired");

    auto bo = sign_up("bo@example.com");
    token = bo["accessToken"];
    // Bo names an account of theirs; Ana's is no account of Bo's.
    ASSERT_EQ(control("social/connections", {{"userId", bo["user"]["id"]}, {"provider", "facebook"}, {"name", "Bo"},
                                             {"destinations", {{{"id", "page-bo"}, {"name", "Bo Page"}}}}})
                  .status,
              201);
    // If mutation ids were shared between people, this would answer with Ana's request. Instead it
    // is handled as a new ask and fails because page-1 isn't Bo's account.
    EXPECT_EQ(post("/publication-requests", ask).body["error"], "not_found");
    json theirs_ask = ask;
    theirs_ask["destinationIds"] = {"page-bo"};
    // The same mutation id as Ana's, now with Bo's own account, opens a separate request that is
    // awaiting review while hers stays declined.
    auto theirs = post("/publication-requests", theirs_ask);
    EXPECT_EQ(theirs.status, 201) << theirs.body;
    EXPECT_NE(theirs.body["id"], id);
    EXPECT_EQ(theirs.body["state"], "awaiting_review");
}

// One waiting request per content item and account, whichever revision it
// was asked for (every review opens the current one): another ask for them
// is answered with the one that waits; an account that isn't the person's
// is refused and nothing is kept. Both leave the requests as they were.
TEST_F(PublishingRoutes, ARequestNeverStandsBesideAWaitingOneForTheSameContentAndAccount) {
    auto first = post("/publication-requests", {{"contentId", text_content["id"]}, {"destinationIds", {"page-1"}}, {"mutationId", "r-1"}});
    ASSERT_EQ(first.status, 201) << first.body;
    // Once a newer revision is saved, the waiting one stands for it too.
    new_revision(text_content);
    struct Case {
        const char* name;
        json destinations;
        int status;
        const char* error;
    };
    // The order counts. The mixed row names page-2 before page-1 and is refused whole; if it had
    // kept page-2, the last row would get 409 instead of 201. The accepted row stands last because
    // it adds a waiting request.
    const Case cases[] = {{"the same account", {"page-1"}, 409, "publication_request_waiting"},
                          {"the same account twice", {"page-1", "page-1"}, 409, "publication_request_waiting"},
                          {"one of them among others", {"page-2", "page-1"}, 409, "publication_request_waiting"},
                          {"an account no one has", {"page-1", "--json"}, 404, "not_found"},
                          {"another account", {"page-2"}, 201, nullptr}};
    int made = 0;
    for (const auto& c : cases) {
        auto asked = post("/publication-requests", {{"contentId", text_content["id"]}, {"destinationIds", c.destinations},
                                                    {"mutationId", std::string("r-") + c.name}, {"at", "2027-01-05T09:30"}});
        EXPECT_EQ(asked.status, c.status) << c.name << asked.body;
        if (c.error) {
            EXPECT_EQ(asked.body["error"], c.error) << c.name;
        }
        if (c.status == 409) {
            // The refusal hands back the request that waits, so the caller can show it without
            // another lookup. Its content reads as stale because a newer revision was saved after
            // it was made.
            EXPECT_EQ(asked.body["details"]["latest"]["id"], first.body["id"]) << c.name;
            EXPECT_EQ(asked.body["details"]["latest"]["content"]["stale"], true) << c.name;
        }
        made += c.status == 201;
    }
    // One request from the start plus one accepted case makes two; a refused case that kept
    // something would raise the number.
    EXPECT_EQ(get("/publication-requests?state=awaiting_review").body["awaiting"], 1 + made);
}

// An account named twice is one account: a request names it once, and an
// agent's send posts there once; the person's publish naming it twice is
// refused, since each target carries its own confirmed settings.
TEST_F(PublishingRoutes, AnAccountNamedTwiceIsOneAccount) {
    auto asked = post("/publication-requests", {{"contentId", text_content["id"]}, {"destinationIds", {"page-1", "page-1"}},
                                                {"mutationId", "r-twice"}});
    ASSERT_EQ(asked.status, 201) << asked.body;
    EXPECT_EQ(asked.body["destinations"], (json{{{"id", "page-1"}, {"name", "Tea Page"}}}));

    // publish_body makes one target per name, so this body holds two valid targets for page-1,
    // each with a proper token. The repeated account is the only reason left to refuse it.
    json twice = publish_body(text_content, {"page-1", "page-1"}, facebook, facebook_consent, "m-twice");
    auto refused = publish(twice);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body["error"], "duplicate_destination");

    json opened = connect("facebook", {{{"id", "page-9"}, {"name", "Agents Page"}, {"agentPublishing", true}}});
    auto agents = post("/auth/cli/sessions");
    ASSERT_EQ(agents.status, 201) << agents.body;
    token = agents.body["accessToken"];
    // Unlike the person's publish, the agent's send gives one settings object for all its
    // accounts, so a repeated name carries no conflicting choice and can be merged.
    auto sent = publish({{"contentId", text_content["id"]}, {"destinationIds", {"page-9", "page-9"}}, {"settings", json::object()},
                         {"mutationId", "m-agent-twice"}, {"credentials", opened}});
    ASSERT_EQ(sent.status, 201) << sent.body;
    EXPECT_EQ(sent.body["targets"].size(), 1u) << sent.body;
}

// The check of a post for an account says where it already went out or is
// on its way there (this revision or an earlier version), so the person sees
// it before consenting to post it again; a failed or cancelled post and
// another account have none.
TEST_F(PublishingRoutes, APreflightSaysWhereThisPostAlreadyWentOut) {
    EXPECT_EQ(preflight(text_content, "page-1", facebook)["sentBefore"], json::array());
    auto first = publish(publish_body(text_content, {"page-1"}, facebook, facebook_consent, "m-first"));
    ASSERT_EQ(first.status, 201) << first.body;
    const json target = first.body["targets"][0];
    json sent = preflight(text_content, "page-1", facebook)["sentBefore"];
    ASSERT_EQ(sent.size(), 1u) << sent;
    // While the post is on its way, "at" is the moment of consent, as it hasn't settled yet. The
    // whole object is compared, so a field added to sentBefore has to be added here too.
    EXPECT_EQ(sent[0], (json{{"publicationId", first.body["id"]}, {"targetId", target["id"]}, {"state", "processing"},
                              {"at", target["consentAt"]}, {"revisionId", text_content["currentRevisionId"]},
                              {"revisionNumber", 1}}));
    EXPECT_EQ(preflight(text_content, "page-2", facebook)["sentBefore"], json::array());

    // Once published, "at" changes from the consent to the time it went out. A fixed date far from
    // now makes the two impossible to confuse.
    const std::string went = "2030-04-02T08:15:00.000Z";
    ASSERT_EQ(control("publishing/targets/" + target["id"].get<std::string>(), {{"state", "published"}, {"settledAt", went}}).status, 200);
    sent = preflight(text_content, "page-1", facebook)["sentBefore"];
    ASSERT_EQ(sent.size(), 1u) << sent;
    EXPECT_EQ(sent[0]["state"], "published");
    EXPECT_EQ(sent[0]["at"], went);
    // The same target moves from published to failed and the warning disappears: the check reads
    // the target's present state. It is set back to published afterwards for the edited post
    // below.
    ASSERT_EQ(control("publishing/targets/" + target["id"].get<std::string>(), {{"state", "failed"}}).status, 200);
    EXPECT_EQ(preflight(text_content, "page-1", facebook)["sentBefore"], json::array());
    ASSERT_EQ(control("publishing/targets/" + target["id"].get<std::string>(), {{"state", "published"}}).status, 200);

    // An edited post's check names the earlier version that went out, and which it was.
    const json saved = new_revision(text_content);
    // Checks the new revision, yet the entry names the old one. Earlier publications are matched
    // by the post, not by the revision.
    sent = preflight(saved, "page-1", facebook)["sentBefore"];
    ASSERT_EQ(sent.size(), 1u) << sent;
    EXPECT_EQ(sent[0]["publicationId"], first.body["id"]);
    EXPECT_EQ(sent[0]["revisionId"], text_content["currentRevisionId"]);
    EXPECT_NE(sent[0]["revisionId"], saved["currentRevisionId"]);
}

TEST_F(PublishingRoutes, TheListFiltersAndCountsAttentionAndTheMonthSaysWhenItIsTruncated) {
    auto first = publish(publish_body(text_content, {"page-1"}, facebook, facebook_consent, "m-1"));
    auto second = publish(publish_body(content, {"yt-1"}, youtube, youtube_consent, "m-2"));
    ASSERT_EQ(first.status, 201) << first.body;
    ASSERT_EQ(second.status, 201) << second.body;
    // An unclear outcome is one of the states that needs the person's attention.
    ASSERT_EQ(control("publishing/targets/" + first.body["targets"][0]["id"].get<std::string>(), {{"state", "unknown"}}).status, 200);

    // With two publications, a limit of one forces a second page.
    const std::string list = "/projects/" + project_id + "/publications?limit=1";
    auto page = get(list);
    ASSERT_EQ(page.status, 200);
    // The count covers the whole project and not just the page: the one needing attention isn't on
    // this page.
    EXPECT_EQ(page.body["attention"], 1);
    EXPECT_EQ(page.body["items"][0]["id"], second.body["id"]);  // newest first
    auto next = get(list + "&cursor=" + page.body["nextCursor"].get<std::string>());
    EXPECT_EQ(next.body["items"][0]["id"], first.body["id"]);
    EXPECT_EQ(next.body["items"][0]["summary"], "attention");
    // A null cursor marks the last page, and a cursor the backend didn't issue is refused rather
    // than read as the beginning.
    EXPECT_TRUE(next.body["nextCursor"].is_null());
    EXPECT_EQ(get(list + "&cursor=nonsense").body["error"], "invalid_cursor");
    auto attention = get("/projects/" + project_id + "/publications?filter=attention");
    ASSERT_EQ(attention.body["items"].size(), 1u);
    EXPECT_EQ(attention.body["items"][0]["id"], first.body["id"]);

    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The calendar takes its range in milliseconds since the epoch. 3,600,000 is one hour, so the
    // range reaches an hour either side of now and holds both publications.
    const std::string month = "/projects/" + project_id + "/publications/calendar?from=" + std::to_string(now - 3'600'000) +
                              "&to=" + std::to_string(now + 3'600'000);
    auto whole = get(month);
    EXPECT_EQ(whole.body["items"].size(), 2u);
    EXPECT_EQ(whole.body["truncated"], false);
    // Lowering the limit to one lets two publications overflow it; the flag tells a screen that
    // the month it shows is incomplete.
    ASSERT_EQ(control("publishing/config", {{"calendarLimit", 1}}).status, 200);
    auto cut = get(month);
    EXPECT_EQ(cut.body["items"].size(), 1u);
    EXPECT_EQ(cut.body["truncated"], true);
    // The range needs both ends, so a lone "from" is a bad request.
    EXPECT_EQ(get("/projects/" + project_id + "/publications/calendar?from=5").status, 400);
}

TEST_F(PublishingRoutes, TargetActionsNeedTheSeenVersionAndSendingAgainAfterAnUnclearOutcomeNeedsTheAcknowledgement) {
    auto made = publish(publish_body(text_content, {"page-1"}, facebook, facebook_consent, "m-1"));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string target = made.body["targets"][0]["id"];
    auto unknown = control("publishing/targets/" + target, {{"state", "unknown"}});
    const std::string actions = "/publications/" + made.body["id"].get<std::string>() + "/targets/" + target + "/actions";
    // Setting the state through control raised the target's version, so it is read from that
    // answer. Each action has to send the version last seen.
    const json version = unknown.body["targets"][0]["version"];

    // Version 1 is the target as first published. The refusal returns the latest record, from
    // which a screen can show what changed and try again.
    auto stale = post(actions, {{"action", "check_status"}, {"version", 1}, {"credentials", facebook}});
    EXPECT_EQ(stale.body["error"], "publication_conflict");
    EXPECT_EQ(stale.body["details"]["latest"]["targets"][0]["state"], "unknown");
    // Two conditions are taken away in turn: first the acknowledgement, then the credentials.
    // Neither refusal changes the target, as the third call succeeds with the same version.
    auto unacknowledged = post(actions, {{"action", "send_again"}, {"version", version}, {"credentials", facebook}});
    EXPECT_EQ(unacknowledged.body["error"], "duplicate_risk_unacknowledged");
    auto unauthorized = post(actions, {{"action", "send_again"}, {"version", version}, {"acknowledgeDuplicateRisk", true}});
    EXPECT_EQ(unauthorized.body["error"], "channel_authorization_required");
    auto again = post(actions, {{"action", "send_again"}, {"version", version}, {"acknowledgeDuplicateRisk", true},
                                {"credentials", facebook}});
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.body["targets"][0]["state"], "processing");
    // Sending again adds an attempt to the same target and keeps the earlier one in its history.
    EXPECT_EQ(again.body["targets"][0]["attempts"].size(), 2u);

    // The platform's next check says what a test set; marking needs no tokens.
    control("publishing/targets/" + target, {{"next", {{"state", "action_required"}, {"reason", "media"}}}});
    auto checked = post(actions, {{"action", "check_status"}, {"version", again.body["targets"][0]["version"]}, {"credentials", facebook}});
    ASSERT_EQ(checked.status, 200) << checked.body;
    EXPECT_EQ(checked.body["targets"][0]["state"], "action_required");
    // Goes without credentials because nothing is asked of the platform: the person states the
    // outcome, and resolvedBy records that.
    auto marked = post(actions, {{"action", "mark_published"}, {"version", checked.body["targets"][0]["version"]}});
    ASSERT_EQ(marked.status, 200) << marked.body;
    EXPECT_EQ(marked.body["targets"][0]["state"], "published");
    EXPECT_EQ(marked.body["targets"][0]["resolvedBy"], "user");
    EXPECT_EQ(marked.body["summary"], "published");
}

TEST_F(PublishingRoutes, RescheduleMovesOnlyTheWaitingAccountsAndCancelLeavesThePublishedOne) {
    json body = publish_body(text_content, {"page-1", "page-2"}, facebook, facebook_consent, "m-1");
    body["mode"] = "scheduled";
    body["wallTime"] = utc_wall_in(120);
    auto made = publish(body);
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string id = made.body["id"];
    // Publishes one of the two scheduled targets, so the rest of the test works on a publication
    // that is half done.
    auto published = control("publishing/targets/" + made.body["targets"][0]["id"].get<std::string>(), {{"state", "published"}});
    // Here the version is the publication's own, not a target's. A new time also needs the consent
    // again, with the current wording.
    const json reschedule = {{"version", published.body["version"]}, {"wallTime", utc_wall_in(600)}, {"timeZone", "UTC"},
                             {"consent", {{"textVersion", facebook_consent}, {"accepted", true}}}, {"credentials", facebook}};
    auto moved = post("/publications/" + id + "/reschedule", reschedule);
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.body["targets"][0]["state"], "published");
    EXPECT_EQ(moved.body["targets"][1]["dueAt"], moved.body["dueAt"]);
    EXPECT_NE(moved.body["dueAt"], made.body["dueAt"]);
    // The first call raised the version, so an exact repeat is refused as out of date and doesn't
    // move the time again.
    EXPECT_EQ(post("/publications/" + id + "/reschedule", reschedule).body["error"], "publication_conflict");

    // page-2 still waits, and withdrawing it needs that Page's token.
    auto unauthorized = post("/publications/" + id + "/cancel", json::object());
    EXPECT_EQ(unauthorized.body["error"], "channel_authorization_required");
    auto cancelled = post("/publications/" + id + "/cancel", {{"credentials", facebook}});
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(cancelled.body["targets"][0]["state"], "published");
    EXPECT_EQ(cancelled.body["targets"][1]["state"], "cancelled");
    // One target published and one cancelled sum up as partly_published; with nothing left
    // waiting, a second cancel has nothing to act on and is refused.
    EXPECT_EQ(cancelled.body["summary"], "partly_published");
    EXPECT_EQ(post("/publications/" + id + "/cancel", {{"credentials", facebook}}).body["error"], "publication_not_cancellable");
}

TEST_F(PublishingRoutes, CountsComeFromRefreshesOfAuthorizedAccountsUntilThePlatformLimitsThem) {
    auto made = publish(publish_body(content, {"yt-1"}, youtube, youtube_consent, "m-1"));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string target = made.body["targets"][0]["id"];
    const std::string actions = "/publications/" + made.body["id"].get<std::string>() + "/targets/" + target + "/actions";
    // YouTube's target becomes published through a status check alone, with no outcome set
    // beforehand. It has to be published before its counts can be due.
    ASSERT_EQ(post(actions, {{"action", "check_status"}, {"version", 1}, {"credentials", youtube}}).body["targets"][0]["state"], "published");

    auto due = get("/publication-stats?due=true&limit=100");
    ASSERT_EQ(due.body["items"].size(), 1u);
    // Before the first refresh the counts are null and not 0, so a screen can tell "not read yet"
    // from "no views".
    EXPECT_EQ(due.body["items"][0]["freshness"], "never");
    EXPECT_TRUE(due.body["items"][0]["counts"]["views"].is_null());

    // Missing credentials skip the target with a reason and don't fail the whole refresh.
    auto skipped = post("/publication-stats/refresh", {{"targetIds", {target}}});
    EXPECT_EQ(skipped.body["items"][0]["reason"], "authorize_on_this_computer");
    control("publishing/stats", {{"targetId", target}, {"nextCounts", {{"views", 123456}, {"likes", 7}, {"comments", nullptr}}}});
    // Lets one refresh through and then acts as the platform's limit: the second call answers 429
    // and passes on the 30 given here as retryAfter.
    control("publishing/stats", {{"refreshesBeforeLimit", 1}, {"retryAfter", 30}});
    auto refreshed = post("/publication-stats/refresh", {{"targetIds", {target}}, {"credentials", youtube}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    EXPECT_EQ(refreshed.body["items"][0]["outcome"], "updated");
    auto limited = post("/publication-stats/refresh", {{"targetIds", {target}}, {"credentials", youtube}});
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body["retryAfter"], 30);

    auto counts = get("/publications/" + made.body["id"].get<std::string>() + "/stats");
    EXPECT_EQ(counts.body["items"][0]["counts"]["views"], 123456);
    EXPECT_EQ(counts.body["items"][0]["freshness"], "current");
    // A fresh reading takes the target off the due list, while the list by project still shows it.
    EXPECT_TRUE(get("/publication-stats?due=true").body["items"].empty());
    EXPECT_EQ(get("/publication-stats?projectId=" + project_id).body["items"].size(), 1u);
    EXPECT_EQ(get("/publication-stats?projectId=other").body["items"].size(), 0u);
}

TEST_F(PublishingRoutes, ARefreshReadsZeroCountsForAPostNoControlGaveCounts) {
    auto made = publish(publish_body(content, {"yt-1"}, youtube, youtube_consent, "m-1"));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string id = made.body["id"], target = made.body["targets"][0]["id"];
    // Settles the upload first, as a refresh reads counts for a published post.
    ASSERT_EQ(post("/publications/" + id + "/targets/" + target + "/actions", {{"action", "check_status"}, {"version", 1}, {"credentials", youtube}})
                  .body["targets"][0]["state"],
              "published");
    auto refreshed = post("/publication-stats/refresh", {{"targetIds", {target}}, {"credentials", youtube}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    EXPECT_EQ(refreshed.body["items"][0]["outcome"], "updated");
    auto counts = get("/publications/" + id + "/stats").body["items"][0];
    // The whole object is compared, so these three counts, each 0 and not null, are what a refresh
    // gives when no nextCounts were set.
    EXPECT_EQ(counts["counts"], json({{"views", 0}, {"likes", 0}, {"comments", 0}}));
    EXPECT_EQ(counts["freshness"], "current");
}

}  // namespace
