// Cancelling what of a publishing job hasn't gone out, from the command
// line: a queued post anywhere; a post a platform holds until its time only
// with its account's tokens, which reach a session's terminal alone.
#include <httplib.h>

#include <mutex>
#include <thread>

#include "agent_cli_fixture.hpp"
#include "channel_tokens.hpp"

using nlohmann::json;

namespace {

using pellora::testing::AgentCli;

// The app's panel as a session's terminal reaches it: it answers
// channels.credentials with the tokens it was given and keeps each request.
class PanelStandIn {
public:
    explicit PanelStandIn(json credentials) {
        m_server.Post("/api/panel", [this, credentials](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard guard(m_lock);
                m_asked.push_back({{"authorization", request.get_header_value("Authorization")}, {"body", json::parse(request.body)}});
            }
            json data = {{"credentials", credentials},
                         {"missing", {{"connections", json::array()}, {"destinations", json::array()}}},
                         {"refused", {{"connections", json::array()}}}};
            response.set_content(json{{"ok", true}, {"data", data}}.dump(), "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PanelStandIn() {
        m_server.stop();
        m_thread.join();
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    [[nodiscard]] std::vector<json> asked() {
        std::lock_guard guard(m_lock);
        return m_asked;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<json> m_asked;
};

TEST_F(AgentCli, ACancelTakesBackWhatHasntGoneOutAndAHeldPostOnlyWithItsTokens) {
    auto made = call("POST", "/__control/social/connections",
                     {{"userId", m_user}, {"provider", "facebook"}, {"name", "Acme"}, {"projects", {m_project}},
                      {"destinations", {{{"name", "Acme Page"}}}}});
    ASSERT_EQ(made.first, 201) << made.second;
    const std::string connection = made.second["connectionId"], page = made.second["destinationIds"][0];
    // What this computer keeps for the account once it was connected here.
    json handed = call("POST", "/social/attempts/" + made.second["attemptId"].get<std::string>() + "/handoff", json::object(), m_bearer).second;
    const std::string access = handed["connection"]["grant"]["accessToken"], page_token = handed["destinations"][0]["token"];
    ASSERT_FALSE(access.empty());
    ASSERT_FALSE(page_token.empty());

    auto target = [&](const std::string& id, const std::string& state) {
        return json{{"id", id}, {"version", 1}, {"provider", "facebook"}, {"destinationId", page}, {"connectionId", connection},
                    {"destinationName", "Acme Page"}, {"state", state}};
    };
    json published = target("t-sent", "published"), held = target("t-held", "scheduled_on_platform");
    published["publishId"] = "fb-1";
    held["publishId"] = "fb-2";
    held["dueAt"] = "2099-01-01T09:00:00.000Z";
    ASSERT_EQ(call("POST", "/__control/publications",
                   {{"projectId", m_project},
                    {"items", {{{"id", "job-now"}, {"userId", m_user}, {"title", "Tea now"}, {"targets", {target("t-queued", "queued"), published}}},
                               {{"id", "job-held"}, {"userId", m_user}, {"title", "Tea at nine"}, {"targets", {held}}}}}})
                  .first,
              200);

    auto now = run({"jobs", "cancel", "job-now"});
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(now->data["targets"][0]["state"], "cancelled");
    EXPECT_EQ(now->data["targets"][1]["state"], "published");
    EXPECT_EQ(now->text,
              "Job job-now: Tea now. Cancelled what hadn’t gone out; posts already on a platform stay there.\n"
              "  Acme Page (facebook): cancelled\n  Acme Page (facebook): published");

    // Outside a session the held post's tokens are out of reach: nothing is cancelled.
    auto outside = run({"jobs", "cancel", "job-held"});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error()["code"], "channel_authorization_required");
    EXPECT_EQ(outside.error()["message"], pellora::cli::cancel_out_of_reach_text);
    EXPECT_EQ(call("GET", "/publications/job-held", json(), m_bearer).second["targets"][0]["state"], "scheduled_on_platform");

    // In a session's terminal the app hands them out for this one call.
    PanelStandIn panel({{"connections", {{connection, {{"accessToken", access}, {"expiresAt", nullptr}}}}},
                        {"destinations", {{page, {{"token", page_token}}}}}});
    m_around.env["PELLORA_PANEL_URL"] = panel.url();
    m_around.env["PELLORA_AGENT_TOKEN"] = "agent-token-1";
    auto inside = run({"jobs", "cancel", "job-held"});
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(inside->data["targets"][0]["state"], "cancelled");
    const auto asked = panel.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["authorization"], "Bearer agent-token-1");
    EXPECT_EQ(asked[0]["body"],
              (json{{"cmd", "channels.credentials"}, {"connections", {connection}}, {"destinations", {page}}}));
    const std::string shown = inside->data.dump() + inside->text;
    EXPECT_EQ(shown.find(access), std::string::npos);
    EXPECT_EQ(shown.find(page_token), std::string::npos);

    auto again = run({"jobs", "cancel", "job-held"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error()["code"], "publication_not_cancellable");

    // A job id the person has no job under is said to be none, in a session or not.
    for (const bool in_session : {true, false}) {
        if (!in_session) m_around.env.erase("PELLORA_AGENT_TOKEN");
        auto unknown = run({"jobs", "cancel", "job-nope"});
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error()["status"], 404);
        EXPECT_EQ(unknown.error()["message"], "There is no publishing job job-nope among the person’s jobs. Nothing was cancelled. "
                                              "pellora requests get shows the job an approved request made.")
            << in_session;
    }
}

}  // namespace
