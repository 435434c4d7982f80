#include <future>

#include <gtest/gtest.h>

#include "panel/tools_fixture.hpp"
#include "sessions/policy/agent_requests.hpp"
#include "sessions/policy/image_wait.hpp"
#include "sessions/policy/policy_host.hpp"

using namespace pellora::sessions;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The tools world with a built-in agent "a2" beside the terminal agent "a1".
struct RequestWorld {
    pellora::testing::ToolsWorld world;
    std::atomic<bool> cancel{false};
    bool tab_open = true;
    AgentRequester from;

    RequestWorld() {
        {
            std::lock_guard lock(world.session->meta_lock);
            world.session->meta.agents.push_back({.id = "a2", .kind = "pellora", .name = "Pellora"});
        }
        from.runtime = world.rt;
        from.session_id = world.session->id;
        from.agent_id = "a2";
        from.gen = 7;
        from.chat_alive = [this] { return tab_open; };
        from.credentials = [] { return CredentialRefs{}; };
    }

    json ask(std::string_view op, json payload = json::object()) {
        payload["op"] = op;
        auto answer = handle_agent_request(from, op, payload, cancel);
        return answer ? *answer : json{{"code", answer.error().code}, {"message", answer.error().message}};
    }

    void add_view(ViewMeta view) {
        std::lock_guard lock(world.session->meta_lock);
        world.session->meta.views.push_back(std::move(view));
    }
};

TEST(AgentRequests, DispatchAndItsRefusals) {
    RequestWorld w;
    EXPECT_EQ(w.ask("Panel.state"), (json{{"code", "unknown_op"}, {"message", "Unknown request: Panel.state"}}));
    w.tab_open = false;
    EXPECT_EQ(w.ask("panel.state"), (json{{"code", "closed"}, {"message", "The tab has closed."}}));
    w.tab_open = true;
    w.from.session_id = "s999999999999";
    EXPECT_EQ(w.ask("panel.state"), (json{{"code", "closed"}, {"message", "This session has closed."}}));
    EXPECT_TRUE(request_needs_own_thread("policy.wait"));
    EXPECT_TRUE(request_needs_own_thread("pellora.call"));
    EXPECT_FALSE(request_needs_own_thread("policy.decide"));
}

TEST(AgentRequests, PolicyRequestsReachTheSessionsHost) {
    RequestWorld w;
    auto decision = w.ask("policy.decide", {{"id", "c-1"}, {"callId", "t1"}, {"tool", "bash"},
                                            {"args", {{"command", "rm -rf x"}}}, {"conversation", {{"resumed", false}}}});
    ASSERT_EQ(decision["decision"], "ask") << decision.dump();
    EXPECT_EQ(decision["approval"]["suggestedRule"], "Shell(rm:*)");
    // The allowlist alone let ls through, so the agent runs it confined,
    // with the programs it names and the count of its commands, which share
    // its memory budget.
    EXPECT_EQ(w.ask("policy.decide", {{"callId", "t0"}, {"tool", "bash"}, {"args", {{"command", "ls | wc -l; ls"}}}}),
              (json{{"decision", "allow"}, {"confine", {{"programs", {"ls", "wc"}}, {"tainted", false}}}, {"segments", 3}}));

    auto waiting = std::async(std::launch::async, [&] { return w.ask("policy.wait", {{"callId", "t1"}}); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    auto host = session_policy_host(*w.world.session);
    auto answered = host->panel_op(policy_context_for(*w.world.session, "a2", 0),
                                   {{"op", "approval_answer"}, {"callId", "t1"}, {"answer", "allow_always"}});
    ASSERT_TRUE(answered);
    EXPECT_EQ(waiting.get()["rule"], "Shell(rm:*)");

    w.ask("policy.decide", {{"callId", "t2"}, {"tool", "bash"}, {"args", {{"command", "git push"}}}});
    waiting = std::async(std::launch::async, [&] { return w.ask("policy.wait", {{"callId", "t2"}}); });
    std::this_thread::sleep_for(50ms);
    on_request_cancelled(w.from, "policy.wait", {{"callId", "t2"}}, false);
    EXPECT_EQ(waiting.get()["answer"], "cancelled");
    EXPECT_EQ(host->snapshot(policy_context_for(*w.world.session, "a2", 0))->at("pending"), json::array());

    EXPECT_EQ(w.ask("taint.report", {{"source", "web_fetch"}, {"detail", "https://x"}}), (json{{"newly", true}}));
    EXPECT_EQ(w.ask("policy.decide", {{"callId", "t3"}, {"tool", "bash"}, {"args", {{"command", "ls"}}}}),
              (json{{"decision", "allow"}, {"confine", {{"programs", {"ls"}}, {"tainted", true}}}, {"segments", 1}}));
    EXPECT_EQ(w.ask("policy.decide", {{"callId", "t4"}, {"tool", "read"}, {"args", {{"path", "notes.md"}}}}),
              (json{{"decision", "allow"}}));
    auto policy_events = w.world.events_named("session://agent-turn");
    ASSERT_FALSE(policy_events.empty());
    EXPECT_EQ(policy_events.back()["kind"], "policy");
    EXPECT_EQ(policy_events.back()["gen"], 7);
}

TEST(AgentRequests, PanelGateOfTheSessionsHost) {
    RequestWorld w;
    {
        std::lock_guard lock(w.world.session->agent_tokens_lock);
        w.world.session->agent_tokens[std::string(48, 'b')] = "a2";
    }
    auto post = [&](const std::string& token, json body) {
        auto port = w.world.port();
        return pellora::testing::raw_request(
            port, pellora::testing::http_request("POST", "/api/panel", port, {{"Authorization", "Bearer " + token}},
                                                 body.dump()));
    };
    auto refused = post(std::string(48, 'b'), {{"cmd", "image_generate"}, {"prompt", "a cat"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(json::parse(refused.body)["error"]["code"], "not_allowed");
    EXPECT_NE(post(w.world.token, {{"cmd", "image_generate"}, {"prompt", "a cat"}}).status, 403)
        << "a terminal agent isn't gated";
}

TEST(AgentRequests, PanelStateAndToolCalls) {
    RequestWorld w;
    w.add_view({.id = "v00000001", .name = "brief", .title = "Brief", .kind = "question", .agent_id = "a2",
                .form = json{{"questions", {{{"label", "Tone?"}}, {{"id", "x"}}, {{"label", "Length?"}}}}}});
    w.add_view({.id = "v00000002", .name = "done", .title = "Done", .kind = "question", .agent_id = "a2",
                .form = json{{"questions", json::array()}}, .answer = json::object()});
    ImageJob job;
    job.state = "running";
    job.shape = "1:1";
    job.started_at = 5;
    job.id = "j000000000001";
    job.items = {ImageItem{"done", std::string("work/images/a.png"), {}}, ImageItem{"working", {}, {}}};
    w.add_view({.id = "v00000003", .name = "cover", .title = "Cover", .kind = "image", .agent_id = "a2", .job = job});

    auto state = w.ask("panel.state");
    EXPECT_EQ(state["views"].size(), 3u);
    EXPECT_EQ(state["forms"], (json::array({{{"name", "brief"}, {"title", "Brief"}, {"questions", {"Tone?", "Length?"}}}})));
    EXPECT_EQ(state["jobs"], (json::array({{{"name", "cover"}, {"title", "Cover"}, {"count", 2}, {"shape", "1:1"},
                                            {"startedAt", 5}}})));

    EXPECT_EQ(w.ask("pellora.call", {{"action", "hack"}})["status"], 400);

    // Waiting on a running job: the limit passed, it goes on in the background.
    auto& session = *w.world.session;
    std::atomic<bool> no_cancel{false};
    auto background = wait_for_images(session, "v00000003", "t9", 0, no_cancel);
    EXPECT_EQ(background["body"]["data"]["background"], true);
    EXPECT_EQ(background["body"]["data"]["message"],
              "Started 2 images as “Cover” in the background (1 made so far, job j000000000001). You’ll get a message "
              "when it finishes: carry on, and don’t poll or generate them again.");
    {
        std::lock_guard lock(session.meta_lock);
        EXPECT_EQ(session.meta.views[2].job->call_id, "t9");
        EXPECT_TRUE(session.meta.views[2].job->notify);
        session.meta.views[2].job->notify = false;
    }
    std::atomic<bool> cancelled{true};
    EXPECT_EQ(wait_for_images(session, "v00000003", "t9", 60'000, cancelled)["body"]["error"]["message"],
              "The call was stopped.");
    EXPECT_EQ(wait_for_images(session, "v99999999", "t9", 0, no_cancel)["status"], 404);

    release_image_waits(session, "t9", false);
    {
        std::lock_guard lock(session.meta_lock);
        EXPECT_FALSE(session.meta.views[2].job->call_id) << "a withdrawn call forgets its job";
        session.meta.views[2].job->call_id = "t9";
    }
    release_image_waits(session, "t9", true);
    {
        std::lock_guard lock(session.meta_lock);
        EXPECT_TRUE(session.meta.views[2].job->notify) << "the ended process hears of it later";
        session.meta.views[2].job->state = "cancelled";
    }
    EXPECT_EQ(wait_for_images(session, "v00000003", "t9", 0, no_cancel)["body"]["error"]["message"],
              "The person cancelled “Cover” in the panel; 1 of 2 made.");
}

}  // namespace
