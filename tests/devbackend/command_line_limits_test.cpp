// A command line's sign-in, approved by its code, against what the approval
// panel tells the person it can't do: the backend itself refuses each
// "Cannot" item, whatever program holds the sign-in, while the person's own
// sign-in reaches the route; what the panel says it can do still goes.
#include "routes_fixture.hpp"

using pellora::testing::Answer;
using pellora::testing::RoutesTest;
using nlohmann::json;

namespace {

// Both tokens belong to one account, so a difference between their answers comes from the kind of
// sign-in and not from who owns the project, content or accounts. Requests go through send with
// the bearer named at each call, which lets a test repeat the same request as either one.
class CommandLineLimits : public RoutesTest {
protected:
    // The order matters: sign_up yields the token that creates the project, and device_sign_in
    // needs that same token to approve the command line's code.
    void SetUp() override {
        RoutesTest::SetUp();
        const json signed_in = sign_up("ana@example.com");
        person = signed_in["accessToken"];
        user_id = signed_in["user"]["id"];
        project_id = send("POST", "/projects", {{"name", "Tea shop"}}, person).body["id"];
        command_line = device_sign_in();
    }

    // GET and PUT are told apart and every other method is sent as POST, so a DELETE added to a
    // table here would go out as a POST. A null body is sent as "{}", and a GET drops its body.
    Answer send(const std::string& method, const std::string& path, const json& body, const std::string& bearer) {
        httplib::Headers headers{{"Authorization", "Bearer " + bearer}};
        const std::string text = body.is_null() ? "{}" : body.dump();
        if (method == "GET") return read(client->Get(path.c_str(), headers));
        if (method == "PUT") return read(client->Put(path.c_str(), headers, text, "application/json"));
        return read(client->Post(path.c_str(), headers, text, "application/json"));
    }

    // A command line signed in as `pellora auth login --device` does: its
    // code approved by the person in the app.
    std::string device_sign_in() {
        // EXPECT is used here and in connection because googletest's ASSERT macros return without
        // a value, which a function that returns a string or json can't do. A failed step is
        // reported and the helper carries on.
        auto asked = read(client->Post("/auth/cli/device", json{{"clientName", "pellora-cli"}}.dump(), "application/json"));
        EXPECT_EQ(asked.status, 201) << asked.body;
        // The code is shown with a separator after its fourth letter, and the route's path takes
        // it without one: "BCDF-GHJK" becomes "BCDFGHJK". The tokens are then fetched with
        // deviceCode, which the approving person never handles.
        const std::string code = asked.body["userCode"];
        EXPECT_EQ(send("POST", "/auth/cli/requests/" + code.substr(0, 4) + code.substr(5) + "/approve", nullptr, person).status, 200);
        auto picked = read(client->Post("/auth/cli/device/token", json{{"deviceCode", asked.body["deviceCode"]}}.dump(), "application/json"));
        EXPECT_EQ(picked.status, 200) << picked.body;
        return picked.body["accessToken"];
    }

    // A connection of the person's linked to the project: {connectionId, attemptId, destinationIds}.
    json connection(const std::string& provider, json destinations, bool broker = false) {
        // Goes through the control route, so no platform sign-in is needed. The destinations are
        // passed on as given: one without agentPublishing stays closed to agents, and broker
        // decides whether a publish has to bring the account's tokens along.
        auto made = read(client->Post("/__control/social/connections",
                                      json{{"userId", user_id}, {"provider", provider}, {"broker", broker}, {"projects", {project_id}},
                                           {"destinations", destinations}}
                                          .dump(),
                                      "application/json"));
        EXPECT_EQ(made.status, 201) << made.body;
        return made.body;
    }

    // person and command_line are bare access tokens, ready to be passed to send as the bearer.
    std::string person, user_id, project_id, command_line;
};

TEST_F(CommandLineLimits, EachCannotOfTheApprovalPanelHolds) {
    // The two Pages separate two refusals. page-closed lacks agentPublishing and answers
    // agent_publishing_off; page-own is open to agents but isn't a broker account, so a send
    // without credentials answers channel_authorization_required.
    const json own = connection("facebook", {{{"id", "page-closed"}}, {{"id", "page-own"}, {"agentPublishing", true}}});
    // Opened to agents on purpose, so that the TikTok row is refused as person_only and can't pass
    // merely because the account was closed.
    connection("tiktok", {{{"id", "tt-opened"}, {"agentPublishing", true}}});
    connection("facebook", {{{"id", "page-broker"}, {"agentPublishing", true}}}, true);
    const json post = send("POST", "/projects/" + project_id + "/content",
                           {{"internalTitle", "Opening hours"}, {"variants", {{"shared", {{"body", "Open at nine."}}}}}}, person)
                          .body;
    // The command line may ask for a publication on page-closed although it may not publish there.
    // The request has to be waiting before the rows that try to decline and approve it.
    const std::string request_id =
        send("POST", "/publication-requests", {{"contentId", post["id"]}, {"destinationIds", {"page-closed"}}, {"mutationId", "r-1"}},
             command_line)
            .body["id"];
    // The one account the command line can publish to without credentials: open to agents and held
    // by the broker. The resulting job supplies the publication and target ids for the reschedule,
    // mark_published and cancel calls.
    const json job = send("POST", "/projects/" + project_id + "/publications",
                          {{"contentId", post["id"]}, {"destinationIds", {"page-broker"}}, {"settings", json::object()}, {"mutationId", "m-1"}},
                          command_line)
                         .body;
    // Stops the test here because job is const, and reading a missing key of a const json with []
    // is undefined behaviour rather than null.
    ASSERT_TRUE(job.contains("id")) << job;
    const std::string publication = "/publications/" + job["id"].get<std::string>();
    // A request opened by some other command line, still undecided, for the rows that try to look
    // it up and approve it.
    const std::string code = read(client->Post("/__control/auth/cli-requests", "{}", "application/json")).body["code"];
    // The short form an agent sends: destinationIds with one settings object, with no targets and
    // no consent. The destination is the only thing that differs between the publish rows.
    auto agents_send = [&](const char* destination) {
        return json{{"contentId", post["id"]}, {"destinationIds", {destination}}, {"settings", json::object()}};
    };

    // Status and code are both kept because the refusals differ in kind: most are 403 person_only,
    // while the others name what is missing, such as the 409 for an account whose tokens weren't
    // sent.
    struct Row {
        const char* cannot;  // the panel's item
        std::string method, path;
        json body;
        int status;
        const char* code;
    };
    // The password row offers the command line's own access token as a reset token, so it fails
    // with 400 for the token itself and not as person_only. The approve row differs from the
    // publish rows by its requestId and targets, the form a person's review sends.
    const Row rows[] = {
        {"publish to TikTok", "POST", "/projects/" + project_id + "/publications", agents_send("tt-opened"), 403, "person_only"},
        {"publish to an account not opened to agents", "POST", "/projects/" + project_id + "/publications", agents_send("page-closed"),
         403, "agent_publishing_off"},
        {"publish to one whose tokens stay on this computer", "POST", "/projects/" + project_id + "/publications",
         agents_send("page-own"), 409, "channel_authorization_required"},
        {"review for you: decline a request", "POST", "/publication-requests/" + request_id + "/decline", {{"version", 1}}, 403,
         "person_only"},
        {"review for you: approve a request", "POST", "/projects/" + project_id + "/publications",
         {{"contentId", post["id"]}, {"requestId", request_id}, {"targets", {{{"destinationId", "page-closed"}}}}}, 403, "person_only"},
        {"give consent for you: a new time", "POST", publication + "/reschedule", {{"version", 1}}, 403, "person_only"},
        {"review for you: say it was published", "POST", publication + "/targets/" + job["targets"][0]["id"].get<std::string>() + "/actions",
         {{"action", "mark_published"}, {"version", 1}}, 403, "person_only"},
        {"open accounts to agents", "PUT", "/social/destinations/page-closed/agent-publishing", {{"enabled", true}}, 403, "person_only"},
        {"connect social accounts", "POST", "/social/attempts", {{"provider", "facebook"}}, 403, "person_only"},
        {"disconnect social accounts", "POST", "/social/connections/" + own["connectionId"].get<std::string>() + "/disconnect",
         {{"version", 1}, {"acknowledged", true}}, 403, "person_only"},
        {"change your password", "POST", "/auth/native/reset-password", {{"token", command_line}, {"newPassword", "a new horse 1"}}, 400,
         "invalid_or_expired_token"},
        {"approve other CLIs: look a code up", "GET", "/auth/cli/requests/" + code, nullptr, 403, "person_only"},
        {"approve other CLIs: approve it", "POST", "/auth/cli/requests/" + code + "/approve", nullptr, 403, "person_only"},
        {"approve other CLIs: open another", "POST", "/auth/cli/sessions", nullptr, 403, "person_only"},
    };
    for (const auto& row : rows) {
        // Adds the panel's item to each failure inside the loop, since the rows share the same
        // assertions.
        SCOPED_TRACE(row.cannot);
        auto refused = send(row.method, row.path, row.body, command_line);
        EXPECT_EQ(refused.status, row.status) << refused.body;
        EXPECT_EQ(refused.body["error"], row.code) << refused.body;
        if (std::string(row.code) == "person_only") {
            // The apostrophes in the expected text are typographic ones, so a plain ' in either
            // place would fail the comparison.
            EXPECT_TRUE(refused.body.value("message", "").starts_with("A command line’s sign-in can’t "));
            // The person's own sign-in reaches the route, whatever it answers.
            EXPECT_NE(send(row.method, row.path, row.body, person).body.value("error", ""), "person_only");
        }
    }
    // Having failed to open the Page, the command line still can't publish there.
    EXPECT_EQ(send("POST", "/projects/" + project_id + "/publications", agents_send("page-closed"), command_line).body["error"],
              "agent_publishing_off");
    // What the panel says it can: follow its requests, and cancel what hasn't gone out.
    EXPECT_EQ(send("GET", "/publication-requests/" + request_id, nullptr, command_line).status, 200);
    // A successful answer has no error and reads as "", which also passes. The check rules out
    // only the person_only refusal; it doesn't require the cancel to succeed.
    EXPECT_NE(send("POST", publication + "/cancel", json::object(), command_line).body.value("error", ""), "person_only");
}

}  // namespace
