/*
 * Runs provider sign-ins against a scripted agent and checks what each leaves behind: the flow's
 * events, the provider record and the stored credential. A test sets a script, calls start, which
 * gives a flow id or a text beginning "error: ", waits for that flow to end and then reads its
 * events by id. The store, registry and log belong to one world per test, so a later flow builds
 * on what earlier ones left, and the order of steps within a test matters. The last test replaces
 * the script with the real agent program.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/signin_world.hpp"
#include "platform/http/http_client.hpp"
#include "providers/agent_catalog.hpp"
#include "providers/agent_program.hpp"
#include "providers/providers_state.hpp"

using namespace pellora::providers;
using nlohmann::json;

namespace {

// Expected when a flow ends with no report of its own, and equally after a cancel, a replacement
// by a newer flow or a missed deadline.
const std::string stopped = "The sign-in stopped before it finished.";
// Expected when the agent reports done but the store holds no oauth credential for that provider.
const std::string no_token = "The sign-in finished but no token reached the credential store.";
const std::string oauth_credential = R"({"type":"oauth","access":"tok-access","refresh":"tok-refresh","expires":1})";

class SignIn : public ::testing::Test {
protected:
    // Looks a provider up in the same JSON list that providers_list_json gives its callers. The
    // nullptr for an unknown id becomes a JSON null, so a test can check is_null() to prove that
    // no record was made.
    json record(const std::string& id) {
        json list = providers_list_json(*world.registry);
        for (const auto& each : list["providers"])
            if (each["id"] == id) return each;
        return nullptr;
    }
    // An account with nothing stored reads as an empty string, which is how the tests below
    // recognise a deleted credential.
    std::string stored(const std::string& account) { return world.secret_tool(account); }

    pellora::testing::SignInWorld world;
};

// Keeps the order and any repeats, so comparing with a whole list also proves that no extra event
// was sent.
std::vector<std::string> kinds(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event["kind"]);
    return out;
}

}  // namespace

// One script serves all four starts here, so what differs between them is the state of the store.
// The agent's word alone isn't enough: done is passed on only if an oauth credential is stored
// under signin: plus the provider id, and is turned into an error otherwise.
TEST_F(SignIn, DoneRecordsTheSignInOnlyWithAnOauthCredentialStored) {
    // The line that isn't JSON has to be skipped without ending the flow or making an event. The
    // forged flow value checks that an agent can't choose which flow its events belong to.
    world.use_script("expect init init_login\nsend not json at all\n"
                     R"(send {"t":"login","kind":"progress","message":"Working","flow":"forged"})" "\n"
                     R"(send {"t":"login","kind":"done"})" "\nexit\n");
    // A credential of another type doesn't count.
    ASSERT_TRUE(world.store->set("signin:openai", R"({"type":"api_key","key":"k"})"));
    std::string flow = world.start("openai");
    ASSERT_TRUE(flow.starts_with("f-")) << flow;
    // The "f-" prefix takes 2 of the 14 characters, leaving 12 for the rest of the id.
    EXPECT_EQ(flow.size(), 14u);
    ASSERT_TRUE(world.wait_until_ended(flow));
    auto events = world.events_of(flow);
    ASSERT_EQ(kinds(events), (std::vector<std::string>{"progress", "error"}));
    // The flow id replaces the one the agent sent, and the provider, which the agent left out, is
    // added.
    EXPECT_EQ(events[0], (json{{"kind", "progress"}, {"message", "Working"}, {"flow", flow}, {"provider", "openai"}}));
    EXPECT_EQ(events[1]["message"], no_token);
    EXPECT_EQ(events[1]["code"], "failed");
    // The refused done must not leave a record, or the provider would be listed as signed in
    // without a usable credential.
    EXPECT_TRUE(record("signin-openai").is_null());
    // The first logged line is the init message, which the agent gets before anything else.
    auto init = world.logged().at(0);
    EXPECT_EQ(init["t"], "init_login");
    EXPECT_EQ(init["provider"], "openai");
    EXPECT_EQ(init["v"], 1);
    EXPECT_EQ(init["deviceId"], world.registry->copy_config().device_id.value());

    // Overwrites the api_key entry under the same account. With the script unchanged, this alone
    // turns the outcome from error to done.
    ASSERT_TRUE(world.store->set("signin:openai", oauth_credential));
    std::string second = world.start("openai");
    ASSERT_TRUE(world.wait_until_ended(second));
    EXPECT_EQ(kinds(world.events_of(second)), (std::vector<std::string>{"progress", "done"}));
    json signin = record("signin-openai");
    EXPECT_EQ(signin["auth"], "signin");
    EXPECT_EQ(signin["name"], "ChatGPT");
    // No agent role was chosen before, so the first completed sign-in fills it.
    EXPECT_EQ(providers_list_json(*world.registry)["roles"]["agent"]["provider"], "signin-openai");
    // Two flows have run but the count is 1: the failed one changed no provider and so announced
    // nothing.
    EXPECT_EQ(world.providers_changed, 1);

    // Again: one record, moved forward; an agent role that is set stays.
    ASSERT_TRUE(world.store->set("signin:anthropic", oauth_credential));
    // A second provider in between makes the count below meaningful: openai twice and anthropic
    // once must give 2 records, not 3.
    std::string other = world.start("anthropic");
    ASSERT_TRUE(world.wait_until_ended(other));
    std::string third = world.start("openai");
    ASSERT_TRUE(world.wait_until_ended(third));
    auto config = world.registry->copy_config();
    EXPECT_EQ(config.providers.size(), 2u);
    // Asking for at least the old value plus 1 means strictly later. Two sign-ins within one tick
    // of the clock must therefore still get different stamps.
    EXPECT_GE(record("signin-openai")["addedAt"].get<std::uint64_t>(), signin["addedAt"].get<std::uint64_t>() + 1);
    EXPECT_EQ(config.roles.at("agent").provider, "signin-openai");
}

// Each case ends in exactly one error event, whichever way the agent goes. In the third case the
// agent's own "No." is kept, and the fatal line and exit that follow add nothing.
TEST_F(SignIn, AFlowThatEndsUnreportedSaysSoOnceAndDropsItsHalfCredential) {
    struct Case {
        std::string name;
        std::string script;
        std::vector<std::string> kinds;
        std::string message;
    } cases[] = {
        {"silent exit", "exit 3\n", {"error"}, stopped},
        {"fatal without a message", R"(send {"t":"fatal"})" "\nexit 1\n", {"error"}, "The sign-in stopped."},
        {"its own error, then fatal",
         R"(send {"t":"login","kind":"error","code":"denied","message":"No."})" "\n" R"(send {"t":"fatal","message":"x"})"
         "\nexit 1\n",
         {"error"}, "No."},
    };
    for (const auto& c : cases) {
        // Stored anew for each case, because the case before has just had its credential removed.
        // It stands for a token saved by an agent that stopped before reporting done.
        ASSERT_TRUE(world.store->set("signin:xai", oauth_credential));
        world.use_script(c.script);
        std::string flow = world.start("xai");
        ASSERT_TRUE(world.wait_until_ended(flow)) << c.name;
        auto events = world.events_of(flow);
        EXPECT_EQ(kinds(events), c.kinds) << c.name;
        EXPECT_EQ(events.back()["message"], c.message) << c.name;
        EXPECT_EQ(stored("signin:xai"), "") << c.name << ": no record of the sign-in, so its credential goes";
    }

    // A completed earlier sign-in keeps its credential.
    world.use_script(R"(send {"t":"login","kind":"done"})" "\nexit\n");
    // The loop left the account empty, so this done is refused. The same script succeeds further
    // down once the credential is in place.
    std::string done = world.start("xai");
    ASSERT_TRUE(world.wait_until_ended(done));
    ASSERT_EQ(kinds(world.events_of(done)).back(), "error") << "nothing was stored yet";
    ASSERT_TRUE(world.store->set("signin:xai", oauth_credential));
    // This completed flow creates the record for xai. The record is what makes the failing flow
    // after it leave the credential alone, unlike in the cases above.
    done = world.start("xai");
    ASSERT_TRUE(world.wait_until_ended(done));
    world.use_script("exit\n");
    std::string failed = world.start("xai");
    ASSERT_TRUE(world.wait_until_ended(failed));
    EXPECT_EQ(stored("signin:xai"), oauth_credential);
}

// At most one flow per provider holds the account. The flow that was replaced ends as stopped but
// must not clean up, since the credential may by then belong to its successor; the clean-up falls
// to whichever flow holds the slot when it ends.
TEST_F(SignIn, ASecondStartCancelsTheFirstWhichKeepsTheAccount) {
    ASSERT_TRUE(world.store->set("signin:kimi-coding", R"({"type":"oauth","access":"half"})"));
    // The first agent exits only after it receives login_cancel, so its end shows that the second
    // start really sent the cancel.
    world.use_script("expect cancel login_cancel\nexit\n");
    std::string first = world.start("kimi-coding");
    // Waits for a line that doesn't arrive, which keeps the second flow open while the first one's
    // ending is checked.
    world.use_script("expect never nothing-comes\n");
    std::string second = world.start("kimi-coding");
    ASSERT_TRUE(world.wait_for(first, "error").is_object());
    auto events = world.events_of(first);
    ASSERT_EQ(kinds(events), (std::vector<std::string>{"error"}));
    EXPECT_EQ(events[0]["message"], stopped);
    EXPECT_NE(stored("signin:kimi-coding"), "") << "the newer flow holds the slot";
    EXPECT_TRUE(find_signin_flow(*world.registry, second));

    ASSERT_TRUE(providers_signin_cancel(*world.registry, second));
    ASSERT_TRUE(world.wait_until_ended(second));
    EXPECT_EQ(world.events_of(second).at(0)["message"], stopped);
    // Now the flow holding the slot has failed with no record for the provider, so the half
    // credential goes.
    EXPECT_EQ(stored("signin:kimi-coding"), "");
    // A flow that has ended can't be cancelled again; the caller gets an error rather than a
    // silent success.
    EXPECT_EQ(providers_signin_cancel(*world.registry, second).error().code, "not_found");
}

TEST_F(SignIn, InputsAreNumberedCommandsAndStaleFlowsAreRefused) {
    // The id whole: the first line's device id may hold "c-2" too.
    world.use_script("expect second \"id\":\"c-2\"\nexit\n");
    // Both inputs are sent without waiting for a prompt. The script exits only on seeing c-2, so
    // neither can be lost to an early exit of the agent.
    std::string flow = world.start("github-copilot");
    ASSERT_TRUE(providers_signin_input(*world.registry, flow, "code", "1234"));
    ASSERT_TRUE(providers_signin_input(*world.registry, flow, "code", "5678"));
    ASSERT_TRUE(world.wait_until_ended(flow));
    auto lines = world.logged();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], (json{{"t", "cmd"}, {"id", "c-1"}, {"op", "login_input"}, {"promptId", "code"}, {"value", "1234"}}));
    EXPECT_EQ(lines[2]["id"], "c-2");
    auto stale = providers_signin_input(*world.registry, flow, "code", "x");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "not_found");
    EXPECT_EQ(stale.error().message, "That sign-in has already ended.");
}

// Covers the two ways to end an agent that doesn't react: a cancel it ignores, and a deadline with
// no cancel at all. Without them a hung agent would hold its provider's slot for good.
TEST_F(SignIn, AgentsThatIgnoreACancelOrHangAreKilled) {
    world.use_script("hang\n");
    std::string ignoring = world.start("openrouter");
    ASSERT_TRUE(providers_signin_cancel(*world.registry, ignoring));
    ASSERT_TRUE(world.wait_until_ended(ignoring)) << "killed 3 s after the cancel";

    ::setenv("PELLORA_SIGNIN_DEADLINE_MS", "1000", 1);
    // The same hanging script is used again, now with a limit of 1000 ms that has to be set before
    // the flow starts.
    std::string hanging = world.start("openrouter");
    ASSERT_TRUE(world.wait_until_ended(hanging)) << "killed at its deadline";
    EXPECT_EQ(world.events_of(hanging).at(0)["message"], stopped);
}

TEST_F(SignIn, StartRefusalsAndTheDeviceId) {
    EXPECT_EQ(world.start("gitlab"), "error: pellora can’t sign in to this provider.");
    ::setenv("PELLORA_AGENT_SIDECAR", (world.dir / "missing").c_str(), 1);
    EXPECT_EQ(world.start("openai"), "error: Signing in needs the pellora agent, which isn’t part of this build.");

    auto config = world.registry->copy_config();
    config.device_id = "not-a-uuid";
    // copy_config returns a copy, so the malformed id reaches the registry only through this call.
    world.registry->replace_config(config);
    world.use_script("expect init init_login\nexit\n");
    std::string flow = world.start("openai");
    ASSERT_TRUE(world.wait_until_ended(flow));
    std::string device = world.registry->copy_config().device_id.value();
    EXPECT_EQ(device.size(), 36u);
    // In the 8-4-4-4-12 layout of a UUID, index 14 is the first character of the third group (8 +
    // 1 + 4 + 1), which holds the version. A 4 there means a random UUID.
    EXPECT_EQ(device[14], '4');
    EXPECT_EQ(world.logged().at(0)["deviceId"], device);
    // The new id must also be saved, or the device would appear under a different one after each
    // restart.
    EXPECT_NE(world.file_text().find(device), std::string::npos);
}

// The real agent program against the OAuth stand-in: the browser's part is
// played by following the address it shows.
TEST_F(SignIn, EndToEndAgainstTheOauthStandIn) {
    pellora::testing::StandinProcess oauth(std::string(PELLORA_BINARY_DIR) + "/testing/oauth/pellora-oauth-standin");
    ASSERT_FALSE(oauth.base().empty());
    // One provider for each grant: openai gets its code through a browser redirect, while
    // github-copilot shows a code to be typed in. The catalogue check at the end relies on there
    // being no others.
    json endpoints = {
        {"openai", {{"grant", "code"}, {"authorizeUrl", oauth.base() + "/authorize"}, {"tokenUrl", oauth.base() + "/token"},
                    {"clientId", "test-client"}, {"scope", "openid offline_access"}}},
        {"github-copilot", {{"grant", "device"}, {"deviceUrl", oauth.base() + "/device/code"},
                            {"tokenUrl", oauth.base() + "/token"}, {"clientId", "test-client"}}}};
    world.use_agent({"PELLORA_SIGNIN_ENDPOINTS=" + endpoints.dump()});
    pellora::platform::HttpClient browser;
    auto visit = [&](const std::string& url) {
        pellora::platform::HttpRequest request;
        request.url = url;
        return browser.send(request);
    };

    std::string flow = world.start("openai");
    json shown = world.wait_for(flow, "open_url");
    ASSERT_TRUE(shown.is_object());
    auto authorized = visit(shown["url"]);
    // The client hands the redirect back instead of following it, so the test makes the second
    // visit itself. That visit delivers the authorization code to the waiting sign-in.
    ASSERT_TRUE(authorized && authorized->redirect_url);
    auto landed = visit(*authorized->redirect_url);
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->status, 200);
    ASSERT_TRUE(world.wait_for(flow, "done").is_object()) << world.events_of(flow).back().dump();
    json credential = json::parse(stored("signin:openai"));
    EXPECT_EQ(credential["type"], "oauth");
    EXPECT_TRUE(credential["access"].get<std::string>().starts_with("at-"));
    EXPECT_EQ(record("signin-openai")["status"], "ok");

    std::string device_flow = world.start("github-copilot");
    json code = world.wait_for(device_flow, "open_url");
    ASSERT_TRUE(code.is_object());
    // The device grant has no redirect. Opening the page with the user code stands for the person
    // typing it in, and the agent then learns of the approval from the token address.
    auto entered = visit(code["url"].get<std::string>() + "?user_code=" + code["code"].get<std::string>());
    ASSERT_TRUE(entered && entered->status == 200);
    ASSERT_TRUE(world.wait_for(device_flow, "done").is_object());
    EXPECT_EQ(json::parse(stored("signin:github-copilot"))["type"], "oauth");

    // The agent's catalogue marks exactly the sign-ins it can do here.
    ASSERT_TRUE(world.wait_until_ended(device_flow));
    auto probed = probe_agent_catalog(*find_agent_sidecar(), std::chrono::seconds(10));
    ASSERT_TRUE(probed);
    for (const auto& provider : *probed)
        EXPECT_EQ(provider.sign_in, provider.id == "openai" || provider.id == "github-copilot") << provider.id;
}
