// The cards the person sees are drawn by the app's real policy from the
// calls the agent really sends: the model's arguments go through the agent's
// own request to the shell, and the card must say what the action will do.
#include "agent/fixtures/host_fixture.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/policy_types.hpp"

namespace pellora::agent::testing {
namespace {

using sessions::Evaluation;
using sessions::PolicyVerdict;

TEST_F(HostTest, AnImageCardShowsTheCountShapeAndPromptTheModelAskedFor) {
    const std::string api = "anthropic-messages";
    const std::string prompt = "A red bicycle against a white wall, morning light";
    sessions::PolicyContext context;
    context.session_id = "s000000000001";
    context.agent_id = "a000001";
    context.session_dir = m_session;
    context.project_id = "p1";
    sessions::PolicyFile state;
    state.mode = "allowlist";
    m_shell.answer_first = [&](const json& request) -> std::optional<json> {
        if (request.value("op", "") != "policy.decide") return std::nullopt;
        Evaluation outcome = sessions::evaluate_tool_call(context, state, sessions::read_decide(request));
        if (outcome.kind == Evaluation::Kind::Ask) return sessions::policy_decision_json(PolicyVerdict::ask(outcome.approval));
        if (outcome.kind == Evaluation::Kind::Deny) return sessions::policy_decision_json(PolicyVerdict::deny(outcome.reason));
        return sessions::policy_decision_json(PolicyVerdict::allow());
    };
    const json action_args = {{"prompt", prompt}, {"count", 3}, {"shape", "9:16"}, {"title", "Bikes"}};
    queue_turns({{{"toolCalls", {{{"id", "img1"}, {"name", "pellora"},
                                  {"arguments", {{"action", "image_generate"}, {"args", action_args}}}}}}},
                 {{"text", "Three are on their way."}}});
    auto agent = start_agent(host_init(m_session, api, base_url(api)));
    ASSERT_TRUE(agent->turn("Make three tall pictures of a bicycle.")) << agent->stderr_text();

    json card;
    for (const auto& entry : agent->entries())
        if (entry.value("kind", "") == "pellora.event" && entry["data"].value("type", "") == "approval_asked") card = entry["data"];
    ASSERT_TRUE(card.is_object()) << agent->entries().dump();
    EXPECT_EQ(card.value("kind", ""), "spend");
    EXPECT_EQ(card.value("title", ""), "Make 3 images?");
    EXPECT_EQ(card["count"], 3);
    EXPECT_EQ(card["shape"], "9:16");
    EXPECT_EQ(card["prompt"], prompt);
    EXPECT_EQ(card["offerSession"], true);

    // Once allowed, the action gets the very arguments the card showed.
    auto calls = m_shell.of("pellora.call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value("action", ""), "image_generate");
    EXPECT_EQ(calls[0]["args"], action_args);
}

}  // namespace
}  // namespace pellora::agent::testing
