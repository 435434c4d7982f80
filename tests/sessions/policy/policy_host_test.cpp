#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "policy_fixture.hpp"
#include "sessions/policy/session_policy_host.hpp"
#include "sessions/session_runtime.hpp"

using namespace pellora::sessions;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct HostWorld {
    pellora::testing::PolicyPlaces places;
    std::shared_ptr<pellora::testing::RecordingSink> sink = std::make_shared<pellora::testing::RecordingSink>();
    std::shared_ptr<OpenSession> session;
    std::shared_ptr<SessionPolicyHost> host;
    PolicyContext context = places.context(3);

    HostWorld() {
        SessionMeta meta;
        meta.id = "s0123456789ab";
        meta.agents = {AgentMeta{.id = "a1b2c3", .kind = "pellora"}, AgentMeta{.id = "t00001", .kind = "claude"}};
        session = std::make_shared<OpenSession>(meta.id, places.session, std::weak_ptr<SessionRuntime>{}, sink, meta,
                                                ProjectInfo{}, std::vector<std::string>{}, std::map<std::string, int>{});
        host = make_session_policy_host(session);
    }

    PolicyVerdict decide(const std::string& call_id, const char* command, json extra = json::object()) {
        json request = {{"callId", call_id}, {"tool", "bash"}, {"args", {{"command", command}}}};
        request.update(extra);
        return host->decide(context, read_decide(request));
    }
    json op(json body) {
        auto answer = host->panel_op(context, body);
        return answer ? *answer : json{{"code", answer.error().code}, {"message", answer.error().message}};
    }
    json saved() { return json::parse(pellora::testing::read_file(policy_file_path(context))); }
    std::vector<json> policy_events() {
        std::vector<json> out;
        for (const auto& [name, payload] : sink->events())
            if (name == "session://agent-turn" && payload["kind"] == "policy") out.push_back(payload);
        return out;
    }
};

TEST(PolicyHost, CardsAreKeptOncePerCallAndAtMostEight) {
    HostWorld w;
    auto first = w.decide("c1", "rm x");
    auto again = w.decide("c1", "rm x");
    ASSERT_EQ(first.kind, PolicyVerdict::Kind::Ask);
    EXPECT_EQ(again.approval, first.approval);
    EXPECT_EQ(w.saved()["pending"].size(), 1u);
    ASSERT_EQ(w.policy_events().size(), 1u);
    auto event = w.policy_events()[0];
    EXPECT_EQ(event["sessionId"], "s0123456789ab");
    EXPECT_EQ(event["agentId"], "a1b2c3");
    EXPECT_EQ(event["gen"], 3);
    EXPECT_EQ(event["seq"], 0);
    EXPECT_EQ(event["policy"]["pending"], json::array({"c1"}));
    EXPECT_EQ(event["policy"]["rev"], 1);
    EXPECT_EQ(event["policy"]["rules"].size(), 5u);

    for (int i = 2; i <= 8; ++i) EXPECT_EQ(w.decide("c" + std::to_string(i), "rm x").kind, PolicyVerdict::Kind::Ask);
    auto ninth = w.decide("c9", "rm x");
    EXPECT_EQ(ninth.kind, PolicyVerdict::Kind::Deny);
    EXPECT_EQ(ninth.reason, "Too many approvals are waiting; answer one first.");
    EXPECT_EQ(w.saved()["pending"].size(), 8u);

    PolicyContext other = w.context;
    other.agent_id = "d4e5f6";
    EXPECT_EQ(w.host->decide(other, read_decide({{"callId", "c9"}, {"tool", "bash"}, {"args", {{"command", "rm x"}}}})).kind,
              PolicyVerdict::Kind::Ask);

    auto unnamed = w.decide("", "rm y");
    EXPECT_EQ(unnamed.kind, PolicyVerdict::Kind::Deny);
    auto w2 = std::make_unique<HostWorld>();
    EXPECT_EQ(w2->decide("", "rm y").reason, "A call that asks needs its call id.");
    EXPECT_FALSE(std::filesystem::exists(policy_file_path(w2->context)));

    auto helper = w2->host->decide(w2->context, read_decide({{"callId", "h1"}, {"tool", "read"}, {"trigger", "child"},
                                                              {"args", {{"path", "/etc/hostname"}}}}));
    EXPECT_EQ(helper.kind, PolicyVerdict::Kind::Allow);
    EXPECT_TRUE(w2->host->report_taint(w2->context, {{"source", "web_search"}, {"detail", "q"}}));
    helper = w2->host->decide(w2->context, read_decide({{"callId", "h1"}, {"tool", "read"}, {"depth", 1},
                                                         {"args", {{"path", "/etc/hostname"}}}}));
    ASSERT_EQ(helper.kind, PolicyVerdict::Kind::Ask);
    EXPECT_EQ(helper.approval["helper"], "research");
}

TEST(PolicyHost, TaintReports) {
    HostWorld w;
    EXPECT_FALSE(w.host->report_taint(w.context, {{"source", "shell"}, {"detail", "x"}}));
    EXPECT_FALSE(w.host->report_taint(w.context, {{"detail", "x"}}));
    EXPECT_FALSE(std::filesystem::exists(policy_file_path(w.context)));
    EXPECT_TRUE(w.policy_events().empty());

    EXPECT_TRUE(w.host->report_taint(w.context, {{"source", "web_fetch"}, {"detail", std::string(600, 'x')}}));
    EXPECT_EQ(w.saved()["taint"]["sources"][0]["detail"].get<std::string>().size(), 500u);
    EXPECT_FALSE(w.host->report_taint(w.context, {{"source", "web_fetch"}, {"detail", std::string(600, 'x')}}));
    EXPECT_EQ(w.policy_events().size(), 2u) << "written and announced again";
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(w.host->report_taint(w.context, {{"source", "subagent"}, {"detail", std::to_string(i)}}));
    auto sources = w.saved()["taint"]["sources"];
    ASSERT_EQ(sources.size(), 20u);
    EXPECT_EQ(sources[0]["detail"], "0") << "the oldest went";
    EXPECT_EQ(w.saved()["taint"]["at"], w.saved()["taint"]["at"]);

    // A web page check taints through decide, once announced, and the answer
    // says so the first time, for the chat's mark.
    HostWorld v;
    auto first = v.decide("c1", "pellora visibility check --url x");
    EXPECT_EQ(first.kind, PolicyVerdict::Kind::Allow);
    EXPECT_EQ(policy_decision_json(first),
              (json{{"decision", "allow"}, {"taint", {{"source", "shell"}, {"detail", "pellora visibility check --url x"}}}}));
    EXPECT_EQ(v.saved()["taint"]["sources"][0]["source"], "shell");
    EXPECT_EQ(v.policy_events().size(), 1u);
    HostWorld u;
    EXPECT_TRUE(u.host->report_taint(u.context, {{"source", "web_fetch"}, {"detail", "https://x"}}));
    EXPECT_EQ(policy_decision_json(u.decide("c2", "pellora visibility ask --questions q.json")), (json{{"decision", "allow"}}))
        << "already marked";
}

TEST(PolicyHost, PanelGate) {
    HostWorld w;
    json generate = {{"cmd", "image_generate"}};
    EXPECT_EQ(w.host->gate_panel_command(*w.session, "a1b2c3", generate),
              "Generate images with the pellora tool’s image_generate action, so the person can approve the spend.");
    EXPECT_FALSE(w.host->gate_panel_command(*w.session, "a1b2c3", {{"cmd", "image_status"}}));
    EXPECT_FALSE(w.host->gate_panel_command(*w.session, "t00001", generate));
    EXPECT_FALSE(w.host->gate_panel_command(*w.session, "zzzzzz", generate));
    w.op({{"op", "set_mode"}, {"mode", "ask"}});
    EXPECT_TRUE(w.host->gate_panel_command(*w.session, "a1b2c3", generate));
    w.op({{"op", "set_mode"}, {"mode", "skip"}});
    EXPECT_FALSE(w.host->gate_panel_command(*w.session, "a1b2c3", generate));
}

TEST(PolicyHost, WaitsEndByAnswerWithdrawalDenialOrTheProcessEnding) {
    HostWorld w;
    w.decide("c1", "rm x");
    auto waiting = std::async(std::launch::async, [&] { return w.host->wait(w.context, "c1"); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    auto answered = w.op({{"op", "approval_answer"}, {"callId", "c1"}, {"answer", "allow"}});
    EXPECT_EQ(answered["policy"]["pending"], json::array());
    EXPECT_EQ(waiting.get(), (json{{"answer", "allow"}, {"decision", "allow"}}));
    const json withdrawn = {{"answer", "cancelled"}, {"decision", "deny"},
                            {"reason", "The question was withdrawn before the person answered."}};
    EXPECT_EQ(w.host->wait(w.context, "c1"), withdrawn) << "collected once";
    EXPECT_EQ(w.host->wait(w.context, "unknown"), withdrawn);

    // Answered before the wait: decide repeats the card, the wait returns at once.
    w.decide("c2", "rm x");
    w.op({{"op", "approval_answer"}, {"callId", "c2"}, {"answer", "deny"}});
    EXPECT_EQ(w.decide("c2", "rm x").kind, PolicyVerdict::Kind::Ask);
    EXPECT_EQ(w.host->wait(w.context, "c2")["reason"],
              "The person declined this call. Don’t retry it; try another way or ask them what to do.");

    w.decide("c3", "rm x");
    waiting = std::async(std::launch::async, [&] { return w.host->wait(w.context, "c3"); });
    std::this_thread::sleep_for(50ms);
    w.host->withdraw_approval(w.context, "c3");
    EXPECT_EQ(waiting.get(), withdrawn);
    EXPECT_EQ(w.saved()["pending"], json::array());

    for (auto id : {"d1", "d2", "d3"}) w.decide(id, "rm x");
    std::vector<std::future<json>> waits;
    for (auto id : {"d1", "d2", "d3"}) waits.push_back(std::async(std::launch::async, [&w, id] { return w.host->wait(w.context, id); }));
    auto denied = w.op({{"op", "deny_pending"}});
    EXPECT_EQ(denied["policy"]["pending"], json::array());
    for (auto& wait : waits) EXPECT_EQ(wait.get()["answer"], "deny");

    w.decide("e1", "rm x");
    PolicyContext newer = w.context;
    newer.gen = 4;
    auto old_wait = std::async(std::launch::async, [&] { return w.host->wait(w.context, "e1"); });
    auto new_wait = std::async(std::launch::async, [&] { return w.host->wait(newer, "e1"); });
    std::this_thread::sleep_for(50ms);
    w.host->note_agent_ended(w.context);
    EXPECT_EQ(old_wait.get(), withdrawn);
    EXPECT_EQ(new_wait.wait_for(100ms), std::future_status::timeout);
    w.op({{"op", "approval_answer"}, {"callId", "e1"}, {"answer", "allow"}});
    EXPECT_EQ(new_wait.get()["answer"], "allow");
}

TEST(PolicyHost, AnswersAndOperations) {
    HostWorld w;
    auto error = [](const char* code, const char* message) { return json{{"code", code}, {"message", message}}; };
    w.decide("c1", "rm x");
    w.decide("c2", "rm y");
    w.decide("c3", "echo $(id)");
    EXPECT_EQ(w.op({{"op", "approval_answer"}, {"callId", "c3"}, {"answer", "allow_always"}}),
              error("usage", "This card doesn’t offer “from now on”."));
    EXPECT_EQ(w.op({{"op", "approval_answer"}, {"callId", "c3"}, {"answer", "allow_session"}}),
              error("usage", "This card doesn’t offer “for this session”."));
    EXPECT_EQ(w.op({{"op", "approval_answer"}, {"callId", "c3"}, {"answer", "yes"}}),
              error("usage", "Answer allow, allow_always, allow_session or deny."));
    EXPECT_EQ(w.saved()["pending"].size(), 3u) << "the card stays";

    auto always = w.op({{"op", "approval_answer"}, {"callId", "c1"}, {"answer", "allow_always"}});
    w.op({{"op", "approval_answer"}, {"callId", "c2"}, {"answer", "allow_always"}});
    EXPECT_EQ(w.host->wait(w.context, "c1"),
              (json{{"answer", "allow_always"}, {"decision", "allow"}, {"rule", "Shell(rm:*)"},
                    {"allowance", {{"kind", "rule"}, {"rule", "Shell(rm:*)"}}}}));
    auto rules = w.saved()["rules"];
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_TRUE(rules[0]["id"].get<std::string>().starts_with("r"));
    EXPECT_EQ(rules[0]["id"].get<std::string>().size(), 9u);
    EXPECT_EQ(rules[0]["origin"], "person");
    EXPECT_EQ(w.op({{"op", "approval_answer"}, {"callId", "c1"}, {"answer", "deny"}}),
              error("not_found", "That question was already answered."));
    EXPECT_EQ(w.decide("c4", "rm z").kind, PolicyVerdict::Kind::Allow) << "the rule lets rm through";

    w.decide("k1", "curl -s https://x");
    w.decide("k2", "curl -s https://y");
    w.op({{"op", "approval_answer"}, {"callId", "k2"}, {"answer", "deny"}});
    EXPECT_TRUE(w.saved()["taint"].is_null());
    w.op({{"op", "approval_answer"}, {"callId", "k1"}, {"answer", "allow"}});
    EXPECT_EQ(w.host->wait(w.context, "k1")["taint"], (json{{"source", "shell"}, {"detail", "curl -s https://x"}}));
    EXPECT_EQ(w.saved()["taint"]["sources"][0]["detail"], "curl -s https://x");
    EXPECT_EQ(w.op({{"op", "clear_taint"}})["policy"]["taint"], nullptr);

    w.decide("i1", "", {{"tool", "pellora"}, {"args", {{"action", "image_generate"}}}});
    w.op({{"op", "approval_answer"}, {"callId", "i1"}, {"answer", "allow_session"}});
    EXPECT_EQ(w.host->wait(w.context, "i1")["allowance"], (json{{"kind", "spend"}, {"spend", "image"}}));
    EXPECT_EQ(w.decide("i2", "", {{"tool", "pellora"}, {"args", {{"action", "image_generate"}}}}).kind,
              PolicyVerdict::Kind::Allow);

    EXPECT_EQ(w.op({{"op", "remove_rule"}, {"ruleId", "d4"}}), error("usage", "Default rules can’t be removed."));
    EXPECT_EQ(w.op({{"op", "remove_rule"}, {"ruleId", "r00000000"}}), error("not_found", "No such rule."));
    EXPECT_EQ(w.op({{"op", "remove_rule"}, {"ruleId", rules[0]["id"]}})["policy"]["rules"].size(), 5u);
    EXPECT_EQ(w.op({{"op", "remove_allowance"}, {"kind", "film"}}), error("usage", "Name image, video or speech."));
    EXPECT_EQ(w.op({{"op", "remove_allowance"}, {"kind", "video"}})["policy"]["allowances"].size(), 1u);
    EXPECT_EQ(w.op({{"op", "remove_allowance"}})["policy"]["allowances"], json::array());
    EXPECT_EQ(w.op({{"op", "set_mode"}, {"mode", "Allowlist"}}), error("usage", "Pick ask, allowlist or skip."));
    EXPECT_EQ(w.op({{"op", "set_mode"}, {"mode", "ask"}})["policy"]["mode"], "ask");
    EXPECT_EQ(w.op({{"op", "grant"}}), error("usage", "Unknown policy op “grant”."));
    EXPECT_EQ(w.op(json::object()), error("usage", "Unknown policy op “”."));

    auto events = w.policy_events();
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_GT(events[i]["policy"]["rev"], events[i - 1]["policy"]["rev"]) << "every change counts";
    EXPECT_EQ(w.host->snapshot(w.context)->at("rev"), events.back()["policy"]["rev"]);

    // A new host (the session opened again) reads what was saved.
    auto reopened = make_session_policy_host(w.session);
    EXPECT_EQ(reopened->snapshot(w.context)->at("mode"), "ask");
}

TEST(PolicyHost, FallbackAnswers) {
    pellora::testing::PolicyPlaces places;
    FallbackPolicyHost host;
    auto context = places.context();
    EXPECT_EQ(host.decide(context, read_decide({{"tool", "read"}})).kind, PolicyVerdict::Kind::Allow);
    auto bash = host.decide(context, read_decide({{"tool", "bash"}}));
    EXPECT_EQ(bash.reason, "Only reading files works in this build of the pellora agent. Other tools arrive in an update.");
    EXPECT_EQ(host.wait(context, "c1")["answer"], "cancelled");
    auto op = host.panel_op(context, {{"op", "set_mode"}});
    ASSERT_FALSE(op);
    EXPECT_EQ(op.error().code, "unsupported");
    EXPECT_FALSE(host.snapshot(context));
    EXPECT_FALSE(host.report_taint(context, {{"source", "web_fetch"}}));
}

TEST(PolicyHost, DecisionsAsTheAgentReadsThem) {
    EXPECT_EQ(policy_decision_json(PolicyVerdict::allow()), (json{{"decision", "allow"}}));
    EXPECT_EQ(policy_decision_json(PolicyVerdict::deny("no")), (json{{"decision", "deny"}, {"reason", "no"}}));
    EXPECT_EQ(policy_decision_json(PolicyVerdict::ask({{"kind", "file"}})),
              (json{{"decision", "ask"}, {"approval", {{"kind", "file"}}}}));
    // Members of other types take their defaults; a conversation object is read.
    Decide d = read_decide({{"callId", 3}, {"tool", "bash"}, {"depth", -1}, {"conversation", {{"resumed", true}}},
                            {"profile", nullptr}, {"trigger", true}});
    EXPECT_EQ(d.call_id, "");
    EXPECT_TRUE(d.from_helper());
    EXPECT_FALSE(d.profile);
    EXPECT_EQ(d.conversation["resumed"], true);
}

}  // namespace
