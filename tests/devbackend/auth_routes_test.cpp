/*
 * Drives the sign-in routes over HTTP and follows tokens from the answer that issues them to the
 * calls that accept or refuse them. Routes under /__control prepare accounts and lifetimes and
 * show the mail sent. AuthRoutes wraps the requests; GoogleSignIn adds a verifier with its
 * challenge and plays both the browser, which submits the form, and the app, which redeems the
 * code. Tests add the accounts they depend on, so none relies on another having run first.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <sodium.h>

#include <thread>

#include "routes_fixture.hpp"

using pellora::testing::Answer;
using pellora::testing::RoutesTest;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Encodes with the URL alphabet and no padding, so the result can stand in a query string without
// escaping.
std::string base64url(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The length macro counts a terminating zero, which must not stay in the string: 64 bytes need
    // a buffer of 87 for 86 characters.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Hashes the verifier's text, not the bytes it was encoded from, as the S256 method of PKCE
// requires. The 32-byte digest always encodes to 43 characters.
std::string challenge_of(std::string_view verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

class AuthRoutes : public RoutesTest {
protected:
    // A static function hides the base version instead of overriding it, so that one has to be
    // called by hand. sodium_init comes before other libsodium calls and returns 1 when it has
    // already run, as it does when a second suite in the process gets here; only a negative value
    // is a failure.
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        RoutesTest::SetUpTestSuite();
    }

    Answer post(const std::string& path, const json& body, httplib::Headers headers = {}) {
        return read(client->Post(path.c_str(), headers, body.dump(), "application/json"));
    }
    Answer get(const std::string& path, httplib::Headers headers = {}) {
        return read(client->Get(path.c_str(), headers));
    }
    // Tests use this status to tell whether an access token still works: 200 if it does, 401 if
    // not.
    Answer me(const std::string& access) { return get("/auth/me", {{"Authorization", "Bearer " + access}}); }

    json add_user(const std::string& email, const std::string& password) {
        auto added = post("/__control/auth/users", {{"email", email}, {"password", password}});
        // GoogleTest's ASSERT macros need a function that returns void, so helpers that return a
        // value use EXPECT and carry on.
        EXPECT_EQ(added.status, 200);
        return added.body["user"];
    }
    json sign_in(const std::string& email, const std::string& password) {
        auto answer = post("/auth/native/password", {{"email", email}, {"password", password}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body;
    }
};

TEST_F(AuthRoutes, PasswordSignInGivesTokensThatReachTheBackend) {
    json user = add_user("ana@example.com", "correct horse");
    // Leading spaces and a capital letter in the email must still find the account added above.
    auto answer = sign_in("  Ana@Example.com", "correct horse");
    EXPECT_EQ(answer["user"], user);
    EXPECT_EQ(answer["expiresIn"], 900);
    ASSERT_TRUE(answer["accessToken"].is_string() && answer["refreshToken"].is_string());
    EXPECT_NE(answer["accessToken"], answer["refreshToken"]);

    auto who = me(answer["accessToken"]);
    EXPECT_EQ(who.status, 200);
    EXPECT_EQ(who.body["user"], user);
    EXPECT_EQ(me("nonsense").status, 401);
    // This request has no Authorization header at all, unlike the one before it with a made-up
    // token.
    EXPECT_EQ(get("/auth/me").body["error"], "unauthorized");
}

TEST_F(AuthRoutes, RefusalsCarryTheirStatusAndCode) {
    // The wrong-password row and the email_in_use row depend on this account; the second also
    // shows that letter case doesn't make an email new.
    add_user("ana@example.com", "correct horse");
    struct Case {
        const char* route;
        std::string body;
        int status;
        const char* code;
    } cases[] = {
        // An unknown account and a wrong password can't be told apart.
        {"password", R"({"email":"ana@example.com","password":"wrong"})", 401, "invalid_credentials"},
        {"password", R"({"email":"nobody@example.com","password":"correct horse"})", 401, "invalid_credentials"},
        {"password", R"({"email":"ana@example","password":"x"})", 400, "invalid_input"},
        {"password", R"({"email":"ana@example.com"})", 400, "invalid_input"},
        {"password", "not json", 400, "invalid_input"},
        {"register", R"({"email":"ANA@example.com","password":"long enough"})", 409, "email_in_use"},
        {"register", R"({"email":"new@example.com","password":"short"})", 400, "weak_password"},
        {"register", R"({"email":"new@example.com","password":")" + std::string(129, 'x') + R"("})", 400,
         "weak_password"},
        {"forgot-password", R"({"email":"no at sign"})", 400, "invalid_input"},
        {"reset-password", R"({"token":"unknown","newPassword":"long enough"})", 400, "invalid_or_expired_token"},
        {"token", R"({"code":"unknown","code_verifier":")" + std::string(43, 'a') + R"("})", 401, "invalid_grant"},
        {"token", R"({"code":"unknown"})", 400, "invalid_input"},
        {"refresh", R"({"refreshToken":"unknown"})", 401, "invalid_refresh_token"},
        {"logout", "[]", 400, "invalid_input"},
    };
    for (const auto& c : cases) {
        // The body goes out as raw text because the post helper serializes a json value and so
        // could not send "not json".
        auto answer = read(client->Post(("/auth/native/" + std::string(c.route)).c_str(), c.body, "application/json"));
        EXPECT_EQ(answer.status, c.status) << c.route << " " << c.body;
        // Reading with a default turns a missing code into an empty string, which fails the
        // comparison instead of throwing.
        EXPECT_EQ(answer.body.value("error", ""), c.code) << c.route << " " << c.body;
    }
    // Four code points outside the basic plane are too few, whatever their bytes.
    EXPECT_EQ(post("/auth/native/register", {{"email", "emoji@example.com"}, {"password", "😀😀😀😀"}}).status, 400);
}

TEST_F(AuthRoutes, RegisteredAccountSignsIn) {
    // The password is exactly eight characters, counting the space, and the capitals in the email
    // are gone when the account signs in below.
    auto registered = post("/auth/native/register", {{"email", "New@Example.com"}, {"password", "eight ch"}});
    EXPECT_EQ(registered.status, 201);
    EXPECT_EQ(sign_in("new@example.com", "eight ch")["user"]["email"], "new@example.com");
}

TEST_F(AuthRoutes, ScriptedRateLimitReachesTheAppOriginWithItsWait) {
    // The scripted answer stands in for the route's own one time, which lets the test see a rate
    // limit without sending many requests.
    ASSERT_TRUE(backend->script({{"path", "/auth/native/password"},
                                 {"status", 429},
                                 {"headers", {{"Retry-After", "30"}}},
                                 {"body", {{"error", "rate_limited"}}}}));
    httplib::Headers origin{{"Origin", "app://localhost"}};
    auto limited = post("/auth/native/password", {{"email", "a@b.co"}, {"password", "x"}}, origin);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(httplib::detail::get_header_value(limited.headers, "Retry-After", 0, ""), std::string("30"));
    // A page from another origin can't read the answer unless this header names that origin, so a
    // scripted refusal needs it as much as a normal answer.
    EXPECT_EQ(httplib::detail::get_header_value(limited.headers, "Access-Control-Allow-Origin", 0, ""),
              std::string("app://localhost"));
    // Browsers hide Retry-After from scripts unless it is listed here. The search is for a part of
    // the value, since the header may list other names too.
    EXPECT_NE(std::string(httplib::detail::get_header_value(limited.headers, "Access-Control-Expose-Headers", 0, ""))
                  .find("Retry-After"),
              std::string::npos);
    // The script is spent: the route answers again.
    EXPECT_EQ(post("/auth/native/password", {{"email", "a@b.co"}, {"password", "x"}}).status, 401);

    // A browser asks this way before it sends a JSON body across origins, and the real request
    // follows only if the answer allows it.
    auto preflight = client->Options("/auth/native/password",
                                     {{"Origin", "app://localhost"}, {"Access-Control-Request-Headers", "content-type"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
}

TEST_F(AuthRoutes, RefreshTokensRotateAndAReusedOneEndsTheSignIn) {
    add_user("ana@example.com", "correct horse");
    auto first = sign_in("ana@example.com", "correct horse");
    auto second = post("/auth/native/refresh", {{"refreshToken", first["refreshToken"]}});
    ASSERT_EQ(second.status, 200);
    // Unlike a sign-in, a refresh doesn't repeat the user.
    EXPECT_EQ(second.body.size(), 3u) << second.body;  // accessToken, refreshToken, expiresIn
    EXPECT_NE(second.body["refreshToken"], first["refreshToken"]);
    EXPECT_EQ(me(second.body["accessToken"]).status, 200);

    auto third = post("/auth/native/refresh", {{"refreshToken", second.body["refreshToken"]}});
    ASSERT_EQ(third.status, 200);
    // The first token again: a copy is loose, so every token of that sign-in stops working.
    EXPECT_EQ(post("/auth/native/refresh", {{"refreshToken", first["refreshToken"]}}).status, 401);
    // The third token was the newest and had never been used, so its refusal comes from the reuse
    // of the first one.
    EXPECT_EQ(post("/auth/native/refresh", {{"refreshToken", third.body["refreshToken"]}}).status, 401);
    EXPECT_EQ(me(third.body["accessToken"]).status, 401);

    // Other sign-ins of the account are not touched.
    auto other = sign_in("ana@example.com", "correct horse");
    // This sign-in starts after the reuse was noticed, so the account itself is not locked.
    EXPECT_EQ(post("/auth/native/refresh", {{"refreshToken", other["refreshToken"]}}).status, 200);
}

TEST_F(AuthRoutes, LogoutEndsOnlyThatSignIn) {
    add_user("ana@example.com", "correct horse");
    auto laptop = sign_in("ana@example.com", "correct horse");
    auto desktop = sign_in("ana@example.com", "correct horse");
    EXPECT_EQ(post("/auth/native/logout", {{"refreshToken", laptop["refreshToken"]}}).status, 204);
    EXPECT_EQ(post("/auth/native/refresh", {{"refreshToken", laptop["refreshToken"]}}).status, 401);
    // The access token had most of its lifetime left, so it is refused because its sign-in ended
    // and not because it expired.
    EXPECT_EQ(me(laptop["accessToken"]).status, 401);
    EXPECT_EQ(me(desktop["accessToken"]).status, 200);
    // Signing out twice, or with a token never given, is still fine.
    EXPECT_EQ(post("/auth/native/logout", {{"refreshToken", laptop["refreshToken"]}}).status, 204);
    EXPECT_EQ(post("/auth/native/logout", {{"refreshToken", "unknown"}}).status, 204);
}

TEST_F(AuthRoutes, AccessTokensExpireAfterTheirLifetime) {
    add_user("ana@example.com", "correct horse");
    // A lifetime of one second keeps the wait short; the sleep below passes it by 100 ms.
    ASSERT_EQ(post("/__control/auth/config", {{"accessTtlSeconds", 1}}).status, 200);
    auto answer = sign_in("ana@example.com", "correct horse");
    EXPECT_EQ(answer["expiresIn"], 1);
    EXPECT_EQ(me(answer["accessToken"]).status, 200);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(me(answer["accessToken"]).status, 401);
    // The refresh token outlives the access token it was issued with, so the app can renew without
    // a new password prompt.
    auto renewed = post("/auth/native/refresh", {{"refreshToken", answer["refreshToken"]}});
    EXPECT_EQ(me(renewed.body["accessToken"]).status, 200);

    // Ends access tokens at once, with no waiting; the renewed one was accepted just above.
    ASSERT_EQ(post("/__control/auth/expire-access", json::object()).status, 200);
    EXPECT_EQ(me(renewed.body["accessToken"]).status, 401);
}

TEST_F(AuthRoutes, RecoveryLinkSetsANewPasswordAndEndsEverySignIn) {
    add_user("ana@example.com", "correct horse");
    auto before = sign_in("ana@example.com", "correct horse");
    // Known and unknown emails get the same answer; only the known one gets mail.
    EXPECT_EQ(post("/auth/native/forgot-password", {{"email", "nobody@example.com"}}).status, 200);
    EXPECT_EQ(post("/auth/native/forgot-password", {{"email", "ANA@example.com"}}).status, 200);
    auto outbox = get("/__control/auth/outbox").body;
    // Two requests were answered with 200, so a single mail shows that the unknown email got none.
    ASSERT_EQ(outbox.size(), 1u) << outbox;
    std::string token = outbox[0]["token"];
    EXPECT_EQ(outbox[0]["link"], "pellora://auth/reset-password?token=" + token);
    EXPECT_GE(token.size(), 32u);

    // A refused password must not use up the token, because the next request succeeds with the
    // same one.
    EXPECT_EQ(post("/auth/native/reset-password", {{"token", token}, {"newPassword", "short"}}).body["error"],
              "weak_password");
    EXPECT_EQ(post("/auth/native/reset-password", {{"token", token}, {"newPassword", "battery staple"}}).status, 200);
    // Sessions opened with the old password end along with it: the refresh token, the access token
    // and the password itself are all refused.
    EXPECT_EQ(post("/auth/native/refresh", {{"refreshToken", before["refreshToken"]}}).status, 401);
    EXPECT_EQ(me(before["accessToken"]).status, 401);
    EXPECT_EQ(post("/auth/native/password", {{"email", "ana@example.com"}, {"password", "correct horse"}}).status, 401);
    sign_in("ana@example.com", "battery staple");
    // The new password is acceptable here, so the refusal is about the token, which works once.
    EXPECT_EQ(post("/auth/native/reset-password", {{"token", token}, {"newPassword", "third one!"}}).body["error"],
              "invalid_or_expired_token");
}

class GoogleSignIn : public AuthRoutes {
protected:
    // Must stay declared before the challenge: members are initialized in order of declaration,
    // and the challenge is computed from this one. Its 64 bytes encode to 86 characters, within
    // the 43 to 128 that PKCE allows.
    const std::string verifier = base64url(std::string(64, '\x5a'));
    const std::string challenge = challenge_of(verifier);

    // The page's form sent as a browser would; the address it sends the browser on to.
    std::string submit(const std::string& port, const std::string& email, const std::string& action = "continue") {
        httplib::Params form{{"code_challenge", challenge}, {"state", "st-1_x"}, {"loopback_port", port},
                             {"email", email}, {"action", action}};
        // The redirect is read and not followed, so nothing has to listen on the port. Without an
        // answer the helper returns an empty string, and the callers' checks then fail on that.
        auto result = client->Post("/auth/native/google", form);
        EXPECT_TRUE(result && result->status == 303) << (result ? result->body : "no answer");
        return result ? result->get_header_value("Location") : "";
    }
    static std::string code_in(const std::string& address) {
        auto at = address.find("&code=");
        // Skips the six characters of "&code=" and takes the rest, so the code has to be the last
        // parameter: "?state=x&code=abc" gives "abc". An address with an error in place of a code
        // gives an empty string.
        return at == std::string::npos ? "" : address.substr(at + 6);
    }
};

TEST_F(GoogleSignIn, PageSendsTheBrowserBackWithACodeThatOnlyTheVerifierRedeems) {
    json user = add_user("ana@example.com", "correct horse");
    auto page = client->Get(("/auth/native/google?code_challenge=" + challenge + "&state=st-1_x&loopback_port=4567").c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The form is sent as a separate request, so the page has to carry the port along from its own
    // query.
    EXPECT_NE(page->body.find("value=\"4567\""), std::string::npos);

    std::string address = submit("4567", "ana@example.com");
    // The state comes back unchanged, which lets the app match the callback to the request it
    // started.
    EXPECT_TRUE(address.starts_with("http://127.0.0.1:4567/callback?state=st-1_x&code=")) << address;

    // A wrong verifier is refused and spends the code.
    std::string code = code_in(address);
    // This verifier is well formed, so the refusal is about the mismatch with the challenge and
    // not about bad input.
    auto wrong = post("/auth/native/token", {{"code", code}, {"code_verifier", base64url(std::string(64, 'Y'))}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body["error"], "invalid_grant");
    EXPECT_EQ(post("/auth/native/token", {{"code", code}, {"code_verifier", verifier}}).status, 401);

    code = code_in(submit("4567", "ana@example.com"));
    auto tokens = post("/auth/native/token", {{"code", code}, {"code_verifier", verifier}});
    ASSERT_EQ(tokens.status, 200) << tokens.body;
    EXPECT_EQ(tokens.body["user"], user);
    EXPECT_EQ(me(tokens.body["accessToken"]).status, 200);
    // A code that was redeemed properly is spent as well.
    EXPECT_EQ(post("/auth/native/token", {{"code", code}, {"code_verifier", verifier}}).status, 401);
}

TEST_F(GoogleSignIn, WithoutAListenerTheDeepLinkCarriesTheOutcome) {
    // The empty port means that no local listener waits, so the outcome goes to the app's own link
    // scheme.
    std::string address = submit("", "fresh@example.com");
    EXPECT_TRUE(address.starts_with("pellora://auth/callback?state=st-1_x&code=")) << address;
    auto tokens = post("/auth/native/token", {{"code", code_in(address)}, {"code_verifier", verifier}});
    EXPECT_EQ(tokens.body["user"]["email"], "fresh@example.com");  // an account is made for a new email

    // The whole address can be compared here because a cancelled sign-in holds no random code.
    EXPECT_EQ(submit("", "fresh@example.com", "cancel"), "pellora://auth/callback?state=st-1_x&error=access_denied");

    // With an account configured, the page skips its form: the GET itself redirects with 302,
    // where the form answers 303.
    ASSERT_EQ(post("/__control/auth/config", {{"googleAccount", "auto@example.com"}}).status, 200);
    auto direct = client->Get(("/auth/native/google?code_challenge=" + challenge + "&state=abc").c_str());
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 302);
    EXPECT_TRUE(direct->get_header_value("Location").starts_with("pellora://auth/callback?state=abc&code="));
}

TEST_F(GoogleSignIn, MalformedPageRequestsAreRefused) {
    // Each query has one fault: no challenge, no state, a challenge that is too short, the plain
    // method, and a port above 65535.
    const std::vector<std::string> queries{"state=abc", "code_challenge=" + challenge, "code_challenge=short&state=abc",
                                           "code_challenge=" + challenge + "&state=abc&code_challenge_method=plain",
                                           "code_challenge=" + challenge + "&state=abc&loopback_port=70000"};
    for (const auto& query : queries) {
        auto page = client->Get(("/auth/native/google?" + query).c_str());
        // A failed connection gives an empty result, so the test has to stop here before the
        // status is read through it.
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 400) << query;
    }
}

}  // namespace
