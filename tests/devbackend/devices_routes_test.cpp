// The development backend's devices, agents' sign-ins and command-line
// sign-in requests.
#include "routes_fixture.hpp"

using pellora::testing::Answer;
using pellora::testing::RoutesTest;
using nlohmann::json;

namespace {

// Each helper takes its headers per call and sends none by default, so one test can act as the
// person, as a command line or signed out. Requests come into being in two ways: new_request makes
// one through the control route, and the device route makes one as a real command line would.
class DevicesRoutes : public RoutesTest {
protected:
    void SetUp() override {
        RoutesTest::SetUp();
        person = sign_up("ana@example.com");
    }

    // Takes a whole sign-in answer, not a bare token, so it works alike for sign_up's result, a
    // session opened for agents and the tokens picked up with a device code.
    httplib::Headers bearer(const json& tokens) { return {{"Authorization", "Bearer " + tokens["accessToken"].get<std::string>()}}; }
    Answer post(const std::string& path, const json& body, httplib::Headers headers = {}) {
        return read(client->Post(path.c_str(), headers, body.dump(), "application/json"));
    }
    Answer get(const std::string& path, httplib::Headers headers = {}) { return read(client->Get(path.c_str(), headers)); }
    Answer del(const std::string& path, httplib::Headers headers = {}) { return read(client->Delete(path.c_str(), headers)); }
    // Returns the code without its separator, as the request paths want it. The body can set the
    // requester's details or expiresInSeconds; an empty one leaves both to the backend.
    std::string new_request(json body = json::object()) {
        auto made = post("/__control/auth/cli-requests", body);
        EXPECT_EQ(made.status, 200);
        return made.body["code"];
    }

    // The full answer of sign_up, kept whole because bearer reads accessToken from it.
    json person;
};

TEST_F(DevicesRoutes, AgentsSignInShowsAsACliDeviceAndSignsOutByItsId) {
    auto agents = post("/auth/cli/sessions", json::object(), bearer(person));
    ASSERT_EQ(agents.status, 201) << agents.body;
    for (const char* key : {"accessToken", "refreshToken", "expiresIn", "user", "session"})
        EXPECT_TRUE(agents.body.contains(key)) << key;
    std::string agents_id = agents.body["session"]["id"];

    auto list = get("/auth/sessions", bearer(person));
    ASSERT_EQ(list.status, 200);
    // Two devices: the one sign_up made and the one just opened for agents.
    ASSERT_EQ(list.body["sessions"].size(), 2u) << list.body;
    for (const auto& device : list.body["sessions"]) {
        // Devices are recognised by id, so the test doesn't depend on the list's order. "current"
        // is relative to the token that asks, which here is the person's, so the agents' device
        // must not have it.
        bool is_agents = device["id"] == agents_id;
        EXPECT_EQ(device["client"], is_agents ? "cli" : "desktop");
        EXPECT_EQ(device["current"], !is_agents);
        EXPECT_TRUE(device["startedAt"].is_string());
    }

    EXPECT_EQ(del("/auth/sessions/" + agents_id, bearer(person)).status, 204);
    EXPECT_EQ(get("/auth/me", bearer(agents.body)).status, 401);  // its tokens ended with it
    // The first delete removed the session, so the same id is now unknown and answers 404, not a
    // second 204.
    EXPECT_EQ(del("/auth/sessions/" + agents_id, bearer(person)).status, 404);
    EXPECT_EQ(get("/auth/sessions", bearer(person)).body["sessions"].size(), 1u);
    // Without a bearer nobody is signed in, so no session for agents can be opened.
    EXPECT_EQ(post("/auth/cli/sessions", json::object()).status, 401);

    auto me = get("/auth/me", bearer(person));
    EXPECT_EQ(me.body["email"], "ana@example.com");
    EXPECT_EQ(me.body["role"], "user");
    EXPECT_EQ(me.body["name"], "");
}

TEST_F(DevicesRoutes, ApprovingACodeSignsTheCliInAndDecidesIt) {
    std::string code = new_request({{"requester", {{"clientName", "pellora-cli"}, {"hostname", "build-box"}}}});
    auto looked = get("/auth/cli/requests/" + code, bearer(person));
    ASSERT_EQ(looked.status, 200) << looked.body;
    // Looking a code up gives it back in its displayed form: "BCDFGHJK" reads as "BCDF-GHJK".
    EXPECT_EQ(looked.body["userCode"], code.substr(0, 4) + "-" + code.substr(4));
    EXPECT_EQ(looked.body["account"]["email"], "ana@example.com");
    EXPECT_EQ(looked.body["requester"]["hostname"], "build-box");

    ASSERT_EQ(post("/auth/cli/requests/" + code + "/approve", json::object(), bearer(person)).status, 200);
    auto state = get("/__control/auth/cli-requests/" + code);
    EXPECT_EQ(state.body["status"], "approved");
    // The approval itself opens the command line's session: the list grows from one to two before
    // any device code is used.
    EXPECT_EQ(get("/auth/sessions", bearer(person)).body["sessions"].size(), 2u);

    // A decision is final. Denying after approving answers 409 with the status already reached,
    // and the approval stands.
    auto again = post("/auth/cli/requests/" + code + "/deny", json::object(), bearer(person));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body["error"], "cli_request_decided");
    EXPECT_EQ(again.body["details"]["status"], "approved");

    std::string denied = new_request();
    ASSERT_EQ(post("/auth/cli/requests/" + denied + "/deny", json::object(), bearer(person)).status, 200);
    // A denied request can still be found by its code, but the answer carries the decision under
    // details, where a waiting request would show its requester.
    EXPECT_EQ(get("/auth/cli/requests/" + denied, bearer(person)).body["details"]["status"], "denied");
}

TEST_F(DevicesRoutes, ACommandLinePicksUpTheSignInItsCodeOpenedOnce) {
    // The hostname travels in the body and the user agent in the header; the lookup below shows
    // the person both.
    auto asked = post("/auth/cli/device", {{"clientName", "pellora-cli"}, {"clientVersion", "0.1.0"}, {"hostname", "build-box"}},
                      {{"User-Agent", "pellora-cli/0.1.0 (linux x86_64; device)"}});
    ASSERT_EQ(asked.status, 201) << asked.body;
    EXPECT_EQ(asked.body["expiresIn"], 600);
    // Drops the separator at index 4, giving the form the request paths take.
    const std::string user_code = asked.body["userCode"], letters = user_code.substr(0, 4) + user_code.substr(5);
    // Sends the same deviceCode each time, so the changing answers come from the request's state
    // alone: authorization_pending, then the tokens, then invalid_grant.
    auto poll = [&] { return post("/auth/cli/device/token", {{"deviceCode", asked.body["deviceCode"]}}); };
    EXPECT_EQ(poll().body["error"], "authorization_pending");

    auto looked = get("/auth/cli/requests/" + letters, bearer(person));
    ASSERT_EQ(looked.status, 200) << looked.body;
    EXPECT_EQ(looked.body["requester"]["hostname"], "build-box");
    EXPECT_EQ(looked.body["requester"]["userAgent"], "pellora-cli/0.1.0 (linux x86_64; device)");
    ASSERT_EQ(post("/auth/cli/requests/" + letters + "/approve", json::object(), bearer(person)).status, 200);

    auto picked = poll();
    ASSERT_EQ(picked.status, 200) << picked.body;
    EXPECT_EQ(picked.body["user"]["email"], "ana@example.com");
    EXPECT_EQ(get("/auth/me", bearer(picked.body)).status, 200);
    // The session recorded on the request is the one whose tokens were handed out, which ties the
    // person's approval to a device in their list.
    EXPECT_EQ(get("/__control/auth/cli-requests/" + letters).body["sessionId"], picked.body["session"]["id"]);
    EXPECT_EQ(poll().body["error"], "invalid_grant");  // the tokens go out once
    EXPECT_EQ(post("/auth/cli/device/token", {{"deviceCode", "guessed"}}).body["error"], "invalid_grant");

    auto denied = post("/auth/cli/device", json::object());
    const std::string other = denied.body["userCode"];
    ASSERT_EQ(post("/auth/cli/requests/" + other.substr(0, 4) + other.substr(5) + "/deny", json::object(), bearer(person)).status, 200);
    // A denied code answers access_denied and not invalid_grant, so a command line can tell a
    // refusal from a code that is unknown or already used.
    auto refused = post("/auth/cli/device/token", {{"deviceCode", denied.body["deviceCode"]}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["error"], "access_denied");
}

TEST_F(DevicesRoutes, UnknownExpiredAndTooManyCodesHaveTheirErrors) {
    // This lookup finds nothing and still counts towards the limit measured at the end of the
    // test.
    EXPECT_EQ(get("/auth/cli/requests/BCDFGHJK", bearer(person)).body["error"], "cli_request_not_found");
    // A lifetime of -1 second makes the request expired from the start, so the test needn't wait.
    std::string expired = new_request({{"expiresInSeconds", -1}});
    auto old = post("/auth/cli/requests/" + expired + "/approve", json::object(), bearer(person));
    EXPECT_EQ(old.status, 410);
    EXPECT_EQ(old.body["error"], "cli_request_expired");

    // One lookup above and eleven here make twelve; ten are let through and two answer 429. The
    // approve call in between isn't a lookup and doesn't count, or three would be limited.
    int limited = 0;
    for (int i = 0; i < 11; ++i)
        if (get("/auth/cli/requests/BCDFGHJK", bearer(person)).status == 429) ++limited;
    EXPECT_EQ(limited, 2);  // the earlier lookup counted too: ten a minute
}

}  // namespace
