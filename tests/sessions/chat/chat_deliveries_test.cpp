/*
 * Checks how the app's own messages reach a chat agent: answers to question views and notices of
 * saved views. Each goes out as a prompt whose request id is built from the view's id, so a test
 * can tell which message arrived and whether it came twice. A message that can't go out yet waits
 * in the session's held list, which shares meta_lock with the views, and is tried again when the
 * agent becomes ready.
 */
#include <gtest/gtest.h>

#include "chat_fixture.hpp"
#include "sessions/chat/chat_operations.hpp"
#include "sessions/chat/chat_process.hpp"
#include "sessions/panel/answers.hpp"
#include "sessions/saved_views.hpp"

using namespace pellora::sessions;
using namespace std::chrono_literals;
using nlohmann::json;
using pellora::testing::ChatWorld;
using pellora::testing::wait_until;

namespace {

class Deliveries : public ::testing::Test {
protected:
    // The script is set before any test starts the agent, which then accepts each prompt with an
    // empty reply.
    Deliveries() { world.agent.script("ready\nauto prompt {}\n"); }

    ViewMeta question(const std::string& id, bool answered) {
        ViewMeta view;
        view.id = id;
        view.name = "ask-1";
        view.kind = "question";
        view.agent_id = world.agent_id;
        view.form = json{{"title", "Tone"}, {"questions", {{{"id", "q1"}, {"label", "Voice"}, {"type", "text"}}}}};
        if (answered) view.answer = json{{"q1", {{"value", "warm"}}}};
        return view;
    }

    // Adds the view and its held message under one lock, so a delivery can't see the message
    // without the view it refers to.
    void add(const ViewMeta& view, std::optional<HeldMessage> held = std::nullopt) {
        std::lock_guard lock(world.session()->meta_lock);
        world.session()->meta.views.push_back(view);
        if (held) world.session()->meta.held.push_back(*held);
    }

    std::size_t held_count() {
        std::lock_guard lock(world.session()->meta_lock);
        return world.session()->meta.held.size();
    }

    // In the order received, counting every run of the agent, which lets the restart test below
    // spot a repeat.
    std::vector<std::string> prompt_ids() {
        std::vector<std::string> ids;
        for (const auto& p : world.agent.received("cmd", "prompt")) ids.push_back(p["requestId"]);
        return ids;
    }

    ChatWorld world;
};

TEST_F(Deliveries, HeldAnswersGoOutAtEachReadyOnceAndOthersStayHeld) {
    // Two held messages, of which only the first names a view. That link is what allows it to be
    // delivered at ready.
    ViewMeta answered = question("v0000001", true);
    answered.delivery = "held";
    add(answered, HeldMessage{"h00000001", world.agent_id, "stored text", 1, answered.id});
    add(question("v0000002", false), HeldMessage{"h00000002", world.agent_id, "no view", 2, std::nullopt});

    ASSERT_TRUE(ensure_chat_agent(world.chat()));
    // The held entry goes once the prompt is written; the agent logs it when it reads it.
    ASSERT_TRUE(wait_until([&] { return held_count() == 1 && !world.agent.received("cmd", "prompt").empty(); }, 10s));
    auto prompts = world.agent.received("cmd", "prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0]["requestId"], "answer:v0000001");
    EXPECT_EQ(prompts[0]["source"], "answer");
    // Each row pairs a question's label with its answer, so q1 becomes Voice and warm.
    EXPECT_EQ(prompts[0]["receipt"], (json{{"title", "Tone"}, {"rows", json::array({json::array({"Voice", "warm"})})}}));
    // The text is built afresh from the view; the "stored text" of the held entry isn't what goes
    // out.
    EXPECT_NE(prompts[0]["text"].get<std::string>().find("[pellora] Answers to “Tone”"), std::string::npos);
    {
        std::lock_guard lock(world.session()->meta_lock);
        EXPECT_EQ(world.session()->meta.views[0].delivery, "sent");
        EXPECT_EQ(world.session()->meta.held[0].id, "h00000002") << "a message without a view stays held";
    }

    ASSERT_TRUE(restart_chat_agent(world.chat()));
    // The second init line shows that a new agent process is running, so the state can't be the
    // old one's.
    ASSERT_TRUE(wait_until([&] { return world.agent.received("init").size() == 2 && world.state() == "idle"; }, 10s));
    // The agent reads in order: once it answered a later prompt, a second
    // delivery at this ready would have been read before it.
    const std::string later_id = "u:" + std::string(36, '-');
    auto later = agent_send_body(*world.rt(), world.session()->id, world.agent_id,
                                 {{"op", "prompt"}, {"requestId", later_id}, {"text", "later"}});
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(prompt_ids(), (std::vector<std::string>{"answer:v0000001", later_id})) << "not sent again";
}

TEST_F(Deliveries, AnswersToABuiltInAgentGoToItsChat) {
    // No agent is started by the test itself; answering has to see to that before the prompt can
    // arrive.
    add(question("v0000003", false));
    auto answer = question_answer_body(*world.rt(), world.session()->id, "v0000003", {{"q1", {{"value", "bold"}}}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["delivery"], "sent");
    ASSERT_TRUE(wait_until([&] { return prompt_ids().size() == 1; }, 10s));
    EXPECT_EQ(prompt_ids()[0], "answer:v0000003");
    EXPECT_EQ(held_count(), 0u);
}

// The chat refuses a message whose request id it cannot carry; the answers
// are then held, and the command and its events say so.
TEST_F(Deliveries, AnswersTheChatRefusesAreAnsweredAndAnnouncedAsHeld) {
    // The dot in the id ends up in the request id, which makes the chat refuse it.
    add(question("v.refused", false));
    auto answer = question_answer_body(*world.rt(), world.session()->id, "v.refused", {{"q1", {{"value", "bold"}}}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["delivery"], "held");
    EXPECT_EQ((*answer)["view"]["delivery"], "held");
    EXPECT_EQ(held_count(), 1u);
    std::vector<std::string> announced;
    for (const auto& event : world.terminals.events_named("session://panel"))
        if (event.contains("view") && event["view"]["id"] == "v.refused")
            announced.push_back(event["reason"].get<std::string>() + ":" + event["view"]["delivery"].get<std::string>());
    // The order counts: the message is held first and the answer announced after it. Both events
    // already say held, so a listener never sees a false sent.
    EXPECT_EQ(announced, (std::vector<std::string>{"held:held", "answered:held"}));
}

TEST_F(Deliveries, SavedViewsAreToldWithTheirIndexInTheSavedList) {
    ViewMeta page;
    page.id = "v0000004";
    page.name = "page-1";
    page.kind = "page";
    page.agent_id = world.agent_id;
    add(page);
    // Two reports for the same view give it two saved entries, as1 at index 0 and as2 at index 1.
    // The index keeps their request ids apart.
    for (std::string asset : {"as1", "as2"}) {
        auto saved = view_saved_body(*world.rt(), world.session()->id, "u1",
                                     SavedViewReport{"v0000004", asset, "Title", 1, std::nullopt, std::nullopt});
        ASSERT_TRUE(saved) << saved.error().message;
    }
    ASSERT_TRUE(wait_until([&] { return prompt_ids().size() == 2; }, 15s));
    auto ids = prompt_ids();
    // Sorted because the test doesn't depend on which notice arrives first.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"saved:v0000004:0", "saved:v0000004:1"}));
    EXPECT_EQ(world.agent.received("cmd", "prompt")[0]["source"], "saved");
}

}  // namespace
