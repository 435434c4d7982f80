// The backend command line as an agent uses it, against the development
// backend: signing in by a code the person approves, renewing after a 401,
// keeping the sign-in to its own backend, listing the projects to pick from,
// asking to publish once however often the command runs and anew once a
// request is over, the tokens each account needs, checking accounts only
// the person can publish to, and following requests and jobs.
#include <sys/stat.h>

#include <regex>
#include <thread>

#include <fmt/format.h>

#include "auth_commands.hpp"
#include "channel_tokens.hpp"
#include "sign_in_place.hpp"
#include "agent_cli_fixture.hpp"

using nlohmann::json;
using pellora::testing::TempDir;

namespace {

namespace cli = pellora::cli;
using pellora::testing::AgentCli;

TEST_F(AgentCli, SignsInByACodeThePersonApprovesAndNeverByOneTheyDenied) {
    for (const std::string decision : {"approve", "deny"}) {
        TempDir home;
        cli::Surroundings around{{{"HOME", home.path().string()}}, home.path()};
        std::string shown;
        cli::LoginIo io{.say = [&](std::string_view line) { shown += line; },
                        .sleep = [&](std::chrono::seconds) {
                            // The person types the code the terminal shows into the app.
                            std::smatch code;
                            ASSERT_TRUE(std::regex_search(shown, code, std::regex("([B-Z]{4})-([B-Z]{4})"))) << shown;
                            std::string letters = code[1].str() + code[2].str();
                            if (backend_calls("/auth/cli/requests/" + letters + "/" + decision) == 0) {
                                EXPECT_EQ(call("POST", "/auth/cli/requests/" + letters + "/" + decision, json::object(), m_bearer).first, 200);
                            }
                        }};
        auto invocation = cli::parse_command_line({"auth", "login", "--device", "--api-url", m_backend->base_url() + "/"});
        ASSERT_TRUE(invocation) << invocation.error();
        auto outcome = cli::auth_login(*invocation, around, io);
        const auto folder = home.path() / ".config" / "pellora";
        if (decision == "deny") {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error()["code"], "access_denied");
            EXPECT_FALSE(std::filesystem::exists(folder / "credentials.json"));
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->data["user"]["email"], "ana@example.com");
        EXPECT_EQ(outcome->data["apiUrl"], m_backend->base_url());
        struct stat info{};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((folder / "credentials.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // The kept sign-in works, and the account lists it as a command line.
        auto kept = cli::read_sign_in(*cli::sign_in_folder(around));
        ASSERT_TRUE(kept);
        cli::Backend backend(*kept, kept->credentials.api_url, std::chrono::seconds(20));
        auto status = cli::run_command(*cli::parse_command_line({"auth", "status"}), backend, around);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->data["signedIn"], true);
        EXPECT_EQ(status->data["user"]["id"], m_user);
        auto devices = call("GET", "/auth/sessions", json(), m_bearer).second["sessions"];
        EXPECT_TRUE(std::ranges::any_of(devices, [&](const json& d) {
            return d["id"] == kept->credentials.session_id && d["client"] == "cli" && d["userAgent"] == cli::cli_user_agent();
        })) << devices;
    }
}

TEST_F(AgentCli, A401RenewsThroughTheRefreshTokenOnceAndThenReports) {
    const std::string before = cli::read_sign_in(m_config.path())->credentials.access_token;
    // The backend stops taking every access token given so far, unexpired as they are.
    ASSERT_EQ(call("POST", "/__control/auth/expire-access", json::object()).first, 200);
    auto listed = run({"content", "list", "--project", m_project});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_NE(cli::read_sign_in(m_config.path())->credentials.access_token, before);
    EXPECT_EQ(backend_calls("/auth/native/refresh"), 1);

    ASSERT_TRUE(m_backend->script({{"path", "/auth/native/refresh"}, {"status", 401},
                                   {"body", {{"error", "invalid_refresh_token"}, {"message", "Sign in again."}}}}));
    ASSERT_EQ(call("POST", "/__control/auth/expire-access", json::object()).first, 200);
    auto refused = run({"content", "list", "--project", m_project});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["code"], "authentication_required");
    EXPECT_EQ(backend_calls("/auth/native/refresh"), 2);
}

TEST_F(AgentCli, TheApiUrlFlagOnlyNamesTheSignInsOwnBackend) {
    const std::string own = "http://127.0.0.1:4100";
    for (const char* same : {"http://127.0.0.1:4100", "HTTP://127.0.0.1:4100/", "http://127.0.0.1:4100/v2/"})
        EXPECT_FALSE(cli::refuse_other_origin(same, own)) << same;
    for (const char* other : {"http://127.0.0.1:4101", "https://127.0.0.1:4100", "http://evil.example", "127.0.0.1:4100", ""}) {
        auto refused = cli::refuse_other_origin(other, own);
        ASSERT_TRUE(refused) << other;
        EXPECT_EQ((*refused)["code"], "api_origin_mismatch");
        EXPECT_EQ((*refused)["message"], "This sign-in belongs to http://127.0.0.1:4100; --api-url can’t send it to another server.");
    }
}

// Asked again for the same post, whatever the note says, the command
// answers the request that waits; two never wait side by side for one
// revision and account, so the person can't approve one post twice.
TEST_F(AgentCli, ARequestAskedAgainWithAnotherNoteIsTheRequestThatWaits) {
    const std::string page = account("facebook"), post = content("Autumn sale");
    std::vector<std::string> ask{"publish", "request", "--content", post, "--destination", page, "--note", "For Monday"};
    auto first = run(ask);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->data["outcome"], "asked");
    EXPECT_EQ(first->data["requestedBy"]["client"], "cli");
    ask.back() = "For Tuesday";
    auto other_note = run(ask);
    ask.resize(ask.size() - 2);
    auto no_note = run(ask);
    for (const auto* again : {&other_note, &no_note}) {
        ASSERT_TRUE(*again) << again->error();
        EXPECT_EQ((*again)->data["id"], first->data["id"]);
        EXPECT_EQ((*again)->data["note"], "For Monday") << "answered as it stands";
        EXPECT_EQ((*again)->data["outcome"], "already_asked");
        EXPECT_EQ((*again)->text, fmt::format("Request {} already waits for the person’s review under Publishing; nothing new was asked.",
                                              first->data["id"].get<std::string>()));
    }
    std::vector<std::string> sent;
    auto log = m_backend->requests();
    ASSERT_TRUE(log) << log.error();
    for (const auto& request : *log)
        if (request["path"] == "/publication-requests") sent.push_back(json::parse(request["body"].get<std::string>())["mutationId"]);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(sent[0], sent[2]);
    EXPECT_TRUE(std::regex_match(sent[0], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << sent[0];

    // Asked under ids of its own (the in-session agent's calls), the same post is still the waiting request.
    for (const char* id : {"7a1f0c2e-1111-5c43-9b1f-2a7d3c2b9e10", "7a1f0c2e-2222-5c43-9b1f-2a7d3c2b9e10"}) {
        std::vector<std::string> own = ask;
        own.insert(own.end(), {"--mutation-id", id, "--note", "From the chat"});
        auto answered = run(own);
        ASSERT_TRUE(answered) << answered.error();
        EXPECT_EQ(answered->data["id"], first->data["id"]);
        EXPECT_EQ(answered->data["outcome"], "already_asked");
    }
    // Another time for the same revision and account is refused, naming the request in its way.
    ask.insert(ask.end(), {"--at", "2027-01-05T09:30", "--tz", "Europe/Berlin"});
    auto later = run(ask);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error()["code"], "publication_request_waiting");
    EXPECT_EQ(later.error()["message"],
              fmt::format("Request {0} already asks the person to review this post on Acme facebook, with another copy, time or set of "
                          "accounts; it waits under Publishing. Nothing new was asked: wait for their decision (pellora requests get {0} "
                          "--wait), then ask again.",
                          first->data["id"].get<std::string>()));
    auto waiting = call("GET", "/publication-requests?state=awaiting_review", json(), m_bearer).second;
    EXPECT_EQ(waiting["awaiting"], 1) << waiting;
}

// An account the person doesn't have is refused and nothing is filed, as
// the check refuses it; so is a flag left without its value.
TEST_F(AgentCli, ARequestForAnAccountThePersonDoesntHaveIsRefused) {
    const std::string page = account("facebook"), post = content("Iced tea");
    for (const auto& args : std::vector<std::vector<std::string>>{{"publish", "request", "--content", post, "--destination", "d-nope"},
                                                                  {"publish", "check", "--content", post, "--destination", "d-nope"}}) {
        auto refused = run(args);
        ASSERT_FALSE(refused) << args[1];
        EXPECT_EQ(refused.error()["message"], "No such destination.") << args[1];
    }
    auto empty = run({"publish", "request", "--content", post, "--destination", "--json"});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error()["code"], "usage");
    auto filed = call("GET", "/publication-requests", json(), m_bearer).second;
    EXPECT_EQ(filed["items"].size(), 0u) << filed;
}

TEST_F(AgentCli, ProjectsAreListedByIdAndNameForThePersonOnly) {
    json person = call("POST", "/auth/native/password", {{"email", "ana@example.com"}, {"password", "correct horse"}}).second;
    ASSERT_EQ(call("POST", "/projects", {{"name", "Lotus Tea"}}, person["accessToken"]).first, 201);
    ASSERT_EQ(call("POST", "/__control/auth/users", {{"email", "bo@example.com"}, {"password", "correct horse"}}).first, 200);
    json other = call("POST", "/auth/native/password", {{"email", "bo@example.com"}, {"password", "correct horse"}}).second;
    ASSERT_EQ(call("POST", "/projects", {{"name", "Lotus Bakery"}}, other["accessToken"]).first, 201);

    auto listed = run({"projects", "list"});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->data.size(), 2u) << listed->data;
    EXPECT_EQ(listed->data[0]["name"], "Lotus Tea");
    EXPECT_EQ(listed->data[1]["id"], m_project);
    EXPECT_EQ(listed->text, fmt::format("{}  Lotus Tea\n{}  Acme", listed->data[0]["id"].get<std::string>(), m_project));

    auto found = run({"projects", "list", "--search", "lotus"});
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->data.size(), 1u);
    EXPECT_EQ(found->data[0]["id"], listed->data[0]["id"]);
    // The id it shows is what --project takes; a name points back to the list.
    auto by_id = run({"content", "list", "--project", listed->data[0]["id"]});
    EXPECT_TRUE(by_id) << by_id.error();
    auto by_name = run({"content", "list", "--project", "Lotus Tea"});
    ASSERT_FALSE(by_name);
    EXPECT_EQ(by_name.error()["message"], "“Lotus Tea” isn't a project id. pellora projects list shows each project's id.");
}

// Once the person declined a request, or it expired, was cancelled or closed,
// the same command asks anew, and running that one again finds it; while a
// request waits or once it was approved, the command answers it. Each line
// says which of these happened.
TEST_F(AgentCli, TheSameRequestRunAgainAsksAnewOnlyOnceTheEarlierOneIsOver) {
    const std::string page = account("facebook"), post = content("Spring tea");
    const std::vector<std::string> ask{"publish", "request", "--content", post, "--destination", page};
    struct Case {
        std::string outcome;
        bool anew;
        std::string said;  // how the earlier request ended, {} its id
    };
    const Case cases[] = {{"declined", true, "The person declined request {} (“Not this week”)"},
                          {"expired", true, "Request {} expired before the person reviewed it"},
                          {"cancelled", true, "Request {} was cancelled"},
                          {"superseded", true, "Request {} closed when its content or project was archived"},
                          {"admitted", false, ""}};
    auto first = run(ask);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->text, fmt::format("Asked the person to review it under Publishing (request {}).", first->data["id"].get<std::string>()));
    for (const auto& c : cases) {
        auto before = run(ask);
        ASSERT_TRUE(before) << before.error();
        ASSERT_EQ(before->data["state"], "awaiting_review") << c.outcome;
        const std::string id = before->data["id"];
        EXPECT_EQ(before->text,
                  fmt::format("Request {} already waits for the person’s review under Publishing; nothing new was asked.", id));
        if (c.outcome == "declined")
            ASSERT_EQ(call("POST", "/publication-requests/" + id + "/decline", {{"version", 1}, {"reason", "Not this week"}}, m_bearer).first,
                      200);
        else
            ASSERT_EQ(call("POST", "/__control/social/publication-requests/" + id + "/state", {{"state", c.outcome}, {"jobId", "job-1"}}).first,
                      200);
        auto after = run(ask);
        ASSERT_TRUE(after) << after.error();
        auto retried = run(ask);
        ASSERT_TRUE(retried) << retried.error();
        EXPECT_EQ(retried->data["id"], after->data["id"]) << c.outcome;
        if (!c.anew) {
            EXPECT_EQ(after->data["id"], id);
            EXPECT_EQ(after->text, fmt::format("The person already approved this request (request {}, job job-1).", id));
            break;
        }
        const std::string new_id = after->data["id"];
        EXPECT_NE(new_id, id) << c.outcome;
        EXPECT_EQ(after->data["state"], "awaiting_review") << c.outcome;
        EXPECT_EQ(after->data["outcome"], "asked_again") << c.outcome;
        EXPECT_EQ(after->data["previousRequest"]["id"], id) << c.outcome;
        EXPECT_EQ(after->data["previousRequest"]["state"], c.outcome);
        EXPECT_EQ(retried->data["outcome"], "already_asked") << c.outcome;
        EXPECT_EQ(after->text, fmt::format(fmt::runtime(c.said), id) +
                                   fmt::format(". Asked the person again to review it under Publishing (request {}).", new_id));
    }
    auto waiting = call("GET", "/publication-requests?state=awaiting_review", json(), m_bearer).second;
    EXPECT_EQ(waiting["awaiting"], 0) << waiting;

    // An id the caller gives answers its request as it stands.
    std::vector<std::string> own = ask;
    own.insert(own.end(), {"--mutation-id", "0d6ec9a4-1c1e-5c43-9b1f-2a7d3c2b9e10"});
    auto given = run(own);
    ASSERT_TRUE(given) << given.error();
    const std::string given_id = given->data["id"];
    ASSERT_EQ(call("POST", "/publication-requests/" + given_id + "/decline", {{"version", 1}, {"reason", "Too early"}}, m_bearer).first, 200);
    auto again = run(own);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->data["id"], given_id);
    EXPECT_EQ(again->text, fmt::format("Request {} is declined (“Too early”); nothing new was asked.", given_id));
}

// Only a request known to be over is asked again: one in a state this
// program doesn't know is the answer, however often the backend gives it.
TEST_F(AgentCli, ARequestInAStateTheCommandDoesntKnowIsAnsweredAsItStands) {
    const std::string page = account("facebook"), post = content("Green tea");
    const json odd = {{"id", "req-odd"}, {"version", 1}, {"state", "on_hold"}, {"contentId", post}};
    ASSERT_TRUE(m_backend->script({{"path", "/publication-requests"}, {"status", 201}, {"body", odd}, {"times", -1}}));
    auto asked = run({"publish", "request", "--content", post, "--destination", page});
    ASSERT_TRUE(asked) << asked.error();
    json shown = asked->data;
    EXPECT_EQ(shown["outcome"], "asked");
    shown.erase("outcome");
    EXPECT_EQ(shown, odd);
    EXPECT_EQ(asked->text, "Request req-odd is on_hold; nothing new was asked.");
    EXPECT_EQ(backend_calls("/publication-requests"), 1);
}

// TikTok and YouTube tokens never reach agents, and outside a session no
// token does: such an account's check says the person's review checks it and
// whether the copy a request would name is ready, without asking the backend's
// preflight.
TEST_F(AgentCli, ACheckOfAnAccountOnlyThePersonPublishesToSaysWhatARequestNeeds) {
    const std::string post = content("Tea harvest");
    struct Case {
        const char* provider;
        bool in_session;
        const char* reason;
    };
    for (const Case c : {Case{"tiktok", false, "platform"}, Case{"youtube", true, "platform"}, Case{"threads", false, "tokens"}}) {
        const std::string destination = account(c.provider);
        // In a session's terminal as well: no token is asked for.
        m_around.env.erase("PELLORA_AGENT_TOKEN");
        if (c.in_session) m_around.env["PELLORA_AGENT_TOKEN"] = "never-used";
        auto checked = run({"publish", "check", "--content", post, "--destination", destination});
        ASSERT_TRUE(checked) << c.provider << checked.error();
        const json& result = checked->data[0];
        EXPECT_EQ(result["destinationId"], destination);
        EXPECT_TRUE(result["check"].is_null());
        EXPECT_EQ(result["review"]["reason"], c.reason) << c.provider;
        EXPECT_EQ(result["review"]["variant"], "shared");
        EXPECT_TRUE(result["review"]["readiness"].contains("ready")) << result;
        EXPECT_NE(checked->text.find("Ask with publish request."), std::string::npos) << checked->text;
        EXPECT_NE(checked->text.find("Copy shared: "), std::string::npos) << checked->text;
    }
    EXPECT_EQ(backend_calls("/social/preflight") + backend_calls("/social/tiktok/preflight"), 0);
}

TEST_F(AgentCli, EachAccountNeedsTheTokensThePlatformPostsWith) {
    auto account_of = [](const char* provider, bool broker) {
        return json{{"destination", {{"id", std::string("d-") + provider}, {"provider", provider}, {"connectionId", "c-x"}}},
                    {"connection", {{"id", std::string("c-") + provider}, {"provider", provider}, {"broker", broker}}}};
    };
    struct Case {
        const char* provider;
        bool broker;
        std::vector<std::string> connections, destinations;
    };
    const Case cases[] = {
        {"threads", false, {"c-threads"}, {}},
        {"facebook", false, {"c-facebook"}, {"d-facebook"}},
        {"youtube", false, {"c-youtube"}, {}},
        {"facebook", true, {}, {}},
    };
    for (const auto& c : cases) {
        auto needs = cli::channel_needs({account_of(c.provider, c.broker)});
        EXPECT_EQ(needs.connections, c.connections) << c.provider;
        EXPECT_EQ(needs.destinations, c.destinations) << c.provider;
    }
    // Two Pages of one sign-in need it once.
    auto two = cli::channel_needs({account_of("facebook", false), account_of("facebook", false)});
    EXPECT_EQ(two.connections.size(), 1u);
}

TEST_F(AgentCli, OutsideASessionEveryAccountIsToldToAskInstead) {
    const std::string broker = account("facebook", true), threads = account("threads"), post = content("Daily tea");
    m_around.env.erase("PELLORA_SESSION_ID");
    const int sends = backend_calls("/projects/" + m_project + "/publications");
    // A broker's account needs no tokens of the app's, and still only a
    // session's agents publish to it directly.
    auto brokered = run({"publish", "send", "--content", post, "--destination", broker, "--settings", "{}"});
    ASSERT_FALSE(brokered);
    EXPECT_EQ(brokered.error()["code"], "review_required");
    EXPECT_EQ(brokered.error()["message"],
              "Nothing was sent: only agents in a pellora session publish directly. Ask the person with pellora publish "
              "request instead.");

    // Refused whatever the account and the flags: settings given, none at all, or not even the content.
    for (const auto& send : std::vector<std::vector<std::string>>{{"publish", "send", "--content", post, "--destination", threads, "--settings", "{}"},
                                                                  {"publish", "send", "--content", post, "--destination", threads},
                                                                  {"publish", "send"}}) {
        auto refused = run(send);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error()["code"], "review_required") << send.size();
        EXPECT_EQ(refused.error()["message"], brokered.error()["message"]);
    }
    EXPECT_EQ(backend_calls("/projects/" + m_project + "/publications"), sends) << "refused before anything reached the backend";
    // In a session's terminal the tokens are within reach: the settings are what is missing.
    m_around.env["PELLORA_AGENT_TOKEN"] = "never-used";
    auto unset = run({"publish", "send", "--content", post, "--destination", threads});
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error()["message"], "Give --settings.");
    m_around.env.erase("PELLORA_AGENT_TOKEN");

    // The check answers with what the person's review needs.
    auto checked = run({"publish", "check", "--content", post, "--destination", broker});
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->data[0]["review"]["reason"], "session") << checked->data;
    auto ready = run({"content", "readiness", post});
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_TRUE(ready->data.contains("ready")) << ready->data;

    // From a session's terminal the broker's account takes the send.
    m_around.env["PELLORA_AGENT_TOKEN"] = "never-used";
    auto sent = run({"publish", "send", "--content", post, "--destination", broker, "--settings", "{}"});
    m_around.env.erase("PELLORA_AGENT_TOKEN");
    ASSERT_TRUE(sent) << sent.error();
    auto job = run({"jobs", "get", sent->data["id"]});
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->data["targets"][0]["destinationId"], broker);
    EXPECT_NE(job->text.find("Acme facebook (facebook): "), std::string::npos) << job->text;
}

TEST_F(AgentCli, WaitingOnARequestEndsWhenThePersonDecidesIt) {
    const std::string page = account("facebook"), post = content("Winter blend");
    auto asked = run({"publish", "request", "--content", post, "--destination", page});
    ASSERT_TRUE(asked) << asked.error();
    const std::string id = asked->data["id"];
    std::thread person([&] {
        // Once the agent is waiting, the person declines it in the app.
        while (backend_calls("/publication-requests/" + id) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(call("POST", "/publication-requests/" + id + "/decline", {{"version", 1}, {"reason", "Not this week"}}, m_bearer).first,
                  200);
    });
    auto waited = run({"requests", "get", id, "--wait"});
    person.join();
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_EQ(waited->data["state"], "declined");
    EXPECT_EQ(waited->data["declineReason"], "Not this week");
    EXPECT_EQ(waited->text, "Request " + id + ": declined. The person’s reason: “Not this week”");
}

}  // namespace
