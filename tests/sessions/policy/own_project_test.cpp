// A conversation that read the web stays in its session's project: the
// in-session command's --project and the pellora tool's "project" argument
// naming another project ask, where a clean conversation goes on as before.
#include <gtest/gtest.h>

#include "policy_fixture.hpp"
#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/evaluate_call.hpp"

using namespace pellora::sessions;
using nlohmann::json;

namespace {

constexpr const char* stays_in_project =
    "This conversation read the web, so it stays in this session’s project: reaching another project asks every time.";

PolicyFile state_of(bool tainted, const char* mode = "allowlist") {
    PolicyFile state;
    state.mode = mode;
    if (tainted) state.taint = Taint{{{"web_fetch", "https://x", 1}}, 1};
    return state;
}

Evaluation decide(const PolicyContext& context, const PolicyFile& state, json request) {
    request["callId"] = "c1";
    return evaluate_tool_call(context, state, read_decide(request));
}

TEST(OwnProject, TheInSessionCommandOnAnotherProjectAsksWhileTainted) {
    pellora::testing::PolicyPlaces places;  // the session's project is p1
    const auto context = places.context();
    struct Row {
        const char* command;
        bool other;  // names another project than p1
    };
    const Row rows[] = {
        {"pellora visibility snapshots list --project p2", true},
        {"pellora visibility snapshots list --project=p2 --kind site_audit", true},
        {"pellora visibility snapshots get abc --project p2", true},
        {"pellora visibility questions get --project p2 --out work/q.json", true},
        {"pellora visibility save --kind site_audit --audit work/a.json --project p2", true},
        {"pellora visibility save --kind ai_answers --answers work/answers.json --project p2", true},
        // The last of two counts for the command; either names p2.
        {"pellora visibility snapshots list --project p1 --project p2", true},
        {"pellora visibility snapshots list --project p2 --project=p1", true},
        // Ids are told apart by case where the backend keeps them.
        {"pellora visibility snapshots list --project P1", true},
        {"pellora visibility snapshots list --project p1", false},
        {"pellora visibility snapshots list", false},
        {"pellora visibility save --kind site_audit --audit work/a.json --project=p1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        json request = {{"tool", "bash"}, {"args", {{"command", row.command}}}};
        EXPECT_EQ(decide(context, state_of(false), request).kind, Evaluation::Kind::Allow);
        Evaluation tainted = decide(context, state_of(true), request);
        if (!row.other) {
            EXPECT_EQ(tainted.kind, Evaluation::Kind::Allow) << tainted.approval.dump();
            continue;
        }
        ASSERT_EQ(tainted.kind, Evaluation::Kind::Ask);
        EXPECT_EQ(tainted.approval["detail"], stays_in_project);
        EXPECT_EQ(tainted.approval["title"], "Run pellora?");
        EXPECT_EQ(tainted.approval["suggestedRule"], nullptr);
    }
}

TEST(OwnProject, ThePelloraToolOnAnotherProjectAsksWhileTainted) {
    pellora::testing::PolicyPlaces places;
    const auto context = places.context();
    auto call = [](const char* action, json args) {
        // The agent sends the action's arguments under "args"; beside the
        // action counts the same.
        return json{{"tool", "pellora"}, {"args", {{"action", action}, {"args", std::move(args)}}}};
    };
    struct Row {
        const char* name;
        json request;
        std::optional<std::string> title;  // the card's, when it asks while tainted
    };
    const Row rows[] = {
        {"a draft saved in another project", call("save", {{"title", "x"}, {"project", "p2"}}),
         "Save a draft in project p2?"},
        {"another project's labels", call("labels", {{"project", "p2"}}), "List the labels of project p2?"},
        {"another project's content", call("content_list", {{"project", "p2"}, {"search", "launch"}}),
         "List the content of project p2?"},
        {"named beside the action", json{{"tool", "pellora"}, {"args", {{"action", "save"}, {"project", "p2"}}}},
         "Save a draft in project p2?"},
        // The card names the project the action reaches: its own argument's.
        {"another beside the action than in its arguments",
         json{{"tool", "pellora"}, {"args", {{"action", "save"}, {"project", "p3"}, {"args", {{"project", "p2"}}}}}},
         "Save a draft in project p2?"},
        {"its own project in its arguments, another beside",
         json{{"tool", "pellora"}, {"args", {{"action", "labels"}, {"project", "p2"}, {"args", {{"project", "p1"}}}}}},
         std::nullopt},
        {"its own project", call("save", {{"title", "x"}, {"project", "p1"}}), std::nullopt},
        {"no project", call("content_list", json::object()), std::nullopt},
        {"an empty project is the session's", call("labels", {{"project", ""}}), std::nullopt},
        {"a project that isn't text", call("labels", {{"project", 2}}), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decide(context, state_of(false), row.request).kind, Evaluation::Kind::Allow);
        EXPECT_EQ(decide(context, state_of(true, "skip"), row.request).kind, Evaluation::Kind::Allow);
        for (const char* mode : {"allowlist", "ask"}) {
            Evaluation tainted = decide(context, state_of(true, mode), row.request);
            if (!row.title) {
                EXPECT_EQ(tainted.kind, Evaluation::Kind::Allow) << mode;
                continue;
            }
            ASSERT_EQ(tainted.kind, Evaluation::Kind::Ask) << mode;
            EXPECT_EQ(tainted.approval, (json{{"kind", "project"}, {"tool", "pellora"}, {"title", *row.title},
                                              {"detail", stays_in_project}, {"project", "p2"}, {"offerAlways", false},
                                              {"offerSession", false}}));
        }
    }
}

// The in-session command names content by id alone, so its line can't tell
// whose content it is: while tainted, labelling and publishing through it
// ask every time, even where the person's rules let them run, and the card
// says why (publishing also asks by the built-in rule, in any conversation).
TEST(OwnProject, TheInSessionCommandOnContentByIdAsksWhileTainted) {
    pellora::testing::PolicyPlaces places;
    const auto context = places.context();
    std::vector<PolicyRule> rules;
    for (const char* pattern : {"Shell(pellora content:*)", "Shell(pellora --json content:*)", "Shell(time pellora:*)",
                                "Shell(pellora publish:*)"})
        rules.push_back({"r0000000" + std::to_string(rules.size()), "allow", pattern, "person", 1});
    std::vector<CompiledRule> allow;
    for (const auto& rule : rules) allow.push_back(*compile_rule(rule.pattern, "allow", rule.id));
    const std::string by_id =
        "This conversation read the web, and the in-session command names content by id alone, which may be another "
        "project’s: labelling or publishing through it asks every time.";
    struct Row {
        const char* command;
        bool publishes;  // the built-in rule asks before it in any conversation
    };
    const Row rows[] = {
        {"pellora content label cnt_1 --add spring", false},
        {"pellora --json content label cnt_1 --remove old", false},
        {"time pellora content label cnt_2 --add a --add b", false},
        {"pellora publish request --content cnt_1 --destination page-1", true},
        {"pellora publish send --content cnt_1 --destination page-1 --settings '{}'", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        json request = {{"tool", "bash"}, {"args", {{"command", row.command}}}};
        PolicyFile clean = state_of(false), tainted = state_of(true);
        clean.rules = tainted.rules = rules;
        // The person's rule lets it run in a clean conversation, unless the
        // built-in rule asks.
        EXPECT_EQ(decide(context, clean, request).kind, row.publishes ? Evaluation::Kind::Ask : Evaluation::Kind::Allow);
        Evaluation asks = decide(context, tainted, request);
        ASSERT_EQ(asks.kind, Evaluation::Kind::Ask);
        EXPECT_EQ(asks.approval["suggestedRule"], nullptr);
        EXPECT_EQ(asks.approval["detail"], row.publishes ? "A rule asks before Shell(pellora publish:*) runs." : by_id);
        // Whatever rules stand beside it while tainted, none lets it through.
        ShellLine line = split_shell_segments(row.command);
        ASSERT_EQ(line.segments.size(), 1u);
        EXPECT_EQ(segment_approval_need(context, false, true, allow, line.segments[0]),
                  ApprovalNeed::ContentByIdWhileTainted);
        EXPECT_EQ(segment_approval_need(context, false, false, allow, line.segments[0]), ApprovalNeed::None);
    }
    // Reading content by id is no change to it.
    ShellLine read = split_shell_segments("pellora content get cnt_1");
    EXPECT_EQ(segment_approval_need(context, false, true, allow, read.segments[0]), ApprovalNeed::None);
}

}  // namespace
