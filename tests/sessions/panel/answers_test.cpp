/*
 * Follows a question form from asking to the agent reading the answers. Submitted answers are
 * checked against the form, stored on the view, worded as one message, and then either typed into
 * the asking agent's terminal or held in the session record until that agent runs again. The first
 * tests need no running agent; the delivery tests start a fake one that logs its raw input, and
 * judge by that log. The wording depends on the terminal: several lines inside a bracketed paste,
 * or a single line when the agent hasn't switched that mode on.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_start.hpp"
#include "sessions/panel/answers.hpp"
#include "sessions/panel/question_forms.hpp"
#include "terminals/terminals_fixture.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using namespace pellora::sessions;
using pellora::testing::TerminalWorld;
using pellora::testing::wait_until;

namespace {

// Tone mixes both ways to write an option, a value with a label and a bare string. The scale names
// no steps, which makes it run from 1 to 5. Accent and Notes are optional and may be left out of
// an answer.
const json form = {
    {"title", "Launch"},
    {"questions",
     json::array({json{{"id", "tone"}, {"label", "Tone"}, {"type", "choice"},
                       {"options", json::array({json{{"value", "warm"}, {"label", "Warm and close"}}, "dry"})}},
                  json{{"id", "channels"}, {"label", "Channels"}, {"type", "multi"}, {"options", {"x", "y"}}},
                  json{{"id", "budget"}, {"label", "Budget"}, {"type", "scale"}, {"minLabel", "low"}, {"maxLabel", "high"}},
                  json{{"id", "accent"}, {"label", "Accent"}, {"type", "color"}, {"optional", true}},
                  json{{"id", "notes"}, {"label", "Notes"}, {"type", "text"}, {"optional", true}}})}};

std::string ask(TerminalWorld& world, const std::string& agent_id) {
    ToolResult asked = ask_questions(*world.session, agent_id, json{{"form", form}});
    EXPECT_EQ(asked.status, 200) << asked.body;
    return asked.body["data"]["view"]["id"];
}

// Returns a copy taken under the lock, so the caller can keep it after the record changes.
std::optional<ViewMeta> view_of(TerminalWorld& world, const std::string& id) {
    std::lock_guard lock(world.session->meta_lock);
    for (const auto& v : world.session->meta.views)
        if (v.id == id) return v;
    return std::nullopt;
}

// Passes the checks but still needs tidying: the channels y, x, y are stored as y, x in order of
// first mention, and the notes lose their outer spaces but keep the inner line break. An entry for
// a question the form doesn't have does no harm.
const json good = {{"tone", {{"value", "warm"}}},
                   {"channels", {{"value", {"y", "x", "y"}}}},
                   {"budget", {{"decide", true}}},
                   {"notes", {{"value", " line one\nline two "}}},
                   {"unknown", 5}};

TEST(Answers, CheckEveryQuestionAgainstTheForm) {
    TerminalWorld world;
    const std::string view = ask(world, "a1");
    struct Case {
        json answers;
        const char* message;
    };
    // Questions are checked in form order and the first problem is the one reported: the empty
    // object complains about Tone alone, though Channels and Budget are missing too. Each later
    // row therefore settles the questions before the one it tests with "decide". For the scale,
    // 3.0 is refused because it isn't an integer, 0 because it is out of range, and "3" because it
    // is a string. Accent is optional, yet a colour that is given must still be well formed, and
    // "#12345" is a digit short.
    for (const auto& [answers, message] : std::vector<Case>{
             {json::object(), "“Tone” needs an answer, or choose Decide for me"},
             {{{"tone", {{"value", "cold"}}}}, "“Tone”: “cold” is not an option"},
             {{{"tone", {{"value", 1}}}}, "“Tone”: that answer doesn't fit the question"},
             {{{"tone", {{"decide", true}}}, {"channels", {{"value", json::array({1})}}}}, "“Channels”: pick from the options"},
             {{{"tone", {{"decide", true}}}, {"channels", {{"value", json::array()}}}},
              "“Channels” needs an answer, or choose Decide for me"},
             {{{"tone", {{"decide", true}}}, {"channels", {{"decide", true}}}, {"budget", {{"value", 3.0}}}},
              "“Budget”: pick a step"},
             {{{"tone", {{"decide", true}}}, {"channels", {{"decide", true}}}, {"budget", {{"value", 0}}}},
              "“Budget”: pick a step from 1 to 5"},
             {{{"tone", {{"decide", true}}}, {"channels", {{"decide", true}}}, {"budget", {{"value", "3"}}}},
              "“Budget”: that answer doesn't fit the question"},
             {{{"tone", {{"decide", true}}}, {"channels", {{"decide", true}}}, {"budget", {{"value", 2}}},
               {"accent", {{"value", "#12345"}}}},
              "“Accent”: that answer doesn't fit the question"},
         }) {
        auto answered = question_answer_body(*world.rt, world.session->id, view, answers);
        ASSERT_FALSE(answered) << answers;
        EXPECT_EQ(answered.error().code, "validation_failed");
        EXPECT_EQ(answered.error().message, message) << answers;
    }
    // None of the refused answers was stored, which is also why every row could use the same view.
    EXPECT_FALSE(view_of(world, view)->answer);
    EXPECT_EQ(question_answer_body(*world.rt, world.session->id, "vnone", good).error().message, "No such question.");
    EXPECT_EQ(question_answer_body(*world.rt, "s000000000000", view, good).error().code, "not_open");
}

TEST(Answers, WriteTheAnswersMessage) {
    json answer = {{"tone", {{"value", "warm"}}},
                   {"channels", {{"value", {"y", "x"}}}},
                   {"budget", {{"value", 4}}},
                   {"notes", {{"value", "line one\nline two"}}}};
    // With the last argument true, the message has a line per question, and further lines of a
    // text answer are indented by four spaces, so they don't look like new items. The chosen value
    // "warm" appears under its label.
    EXPECT_EQ(answers_message("ask-1", form, answer, true),
              "[pellora] Answers to “Launch” (view ask-1, from the panel):\n"
              "- Tone [tone]: Warm and close\n"
              "- Channels [channels]: y, x\n"
              "- Budget [budget]: 4 (scale 1–5: low … high)\n"
              "- Accent [accent]: (no answer)\n"
              "- Notes [notes]: line one\n    line two");
    // With false, no line break is left: items are joined by spaces, and a break inside an answer
    // becomes " / ".
    EXPECT_EQ(answers_message("ask-1", form, answer, false),
              "[pellora] Answers to “Launch” (view ask-1, from the panel): - Tone [tone]: Warm and close "
              "- Channels [channels]: y, x - Budget [budget]: 4 (scale 1–5: low … high) - Accent [accent]: (no answer) "
              "- Notes [notes]: line one / line two");
    json decided = {{"tone", {{"decide", true}}}};
    // A form without a title is called "Questions".
    EXPECT_NE(answers_message("ask-2", json::object(), decided, true).find("Answers to “Questions”"), std::string::npos);
}

class AnswerDelivery : public ::testing::Test {
protected:
    // Set before any agent starts, because a process gets its environment at launch. Setting paste
    // to 1 here also undoes the 0 that one of the tests sets.
    void SetUp() override {
        ::setenv("FAKE_AGENT_LOG", (world.dir.path() / "log").c_str(), 1);
        ::setenv("FAKE_AGENT_MODE", "raw", 1);
        ::setenv("FAKE_AGENT_PASTE", "1", 1);
    }
    void TearDown() override {
        std::lock_guard lock(world.session->live_agents_lock);
        for (auto& [id, agent] : world.session->live_agents) agent->stop.store(true);
    }
    // Reads the log afresh on each call, so the waiting loops see it grow.
    std::string input() const { return pellora::testing::read_file(world.dir.path() / "log" / "input"); }
    // A request with a kind starts a new agent, and one with an agentId starts that stopped agent
    // again. On failure it records a test failure and returns an empty id.
    std::string start(json req) {
        auto answer = agent_start_body(*world.rt, world.session->id, *decode_start_agent(req));
        EXPECT_TRUE(answer) << answer.error().message;
        return answer ? (*answer)["id"].get<std::string>() : std::string();
    }
    TerminalWorld world;
};

TEST_F(AnswerDelivery, TypesTheAnswersIntoTheAskingAgentsTerminal) {
    const std::string agent = start({{"kind", "codex"}});
    // The answers are worded for the paste mode the agent has asked for, so
    // wait until it has switched bracketed paste on.
    ASSERT_TRUE(wait_until(
        [&] {
            auto live = lookup_running_agent(*world.session, agent);
            return live && (*live)->bracketed_paste.load();
        },
        5s));
    const std::string view = ask(world, agent);
    auto answered = question_answer_body(*world.rt, world.session->id, view, good);
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ((*answered)["delivery"], "sent");
    EXPECT_EQ((*answered)["view"]["answer"]["channels"], (json{{"value", {"y", "x"}}}));
    EXPECT_EQ((*answered)["view"]["answer"]["notes"], (json{{"value", "line one\nline two"}}));
    EXPECT_FALSE((*answered)["view"]["answer"].contains("accent"));

    const std::string expected = "\x1b[200~[pellora] Answers to “Launch”";
    // The paste's end marker followed by a carriage return is the last thing typed, so waiting for
    // it means the whole message has arrived.
    ASSERT_TRUE(wait_until([&] { return input().ends_with("\x1b[201~\r"); }, 15s)) << input();
    EXPECT_TRUE(input().starts_with(expected)) << input();
    EXPECT_NE(input().find("- Notes [notes]: line one\n    line two"), std::string::npos) << input();
    EXPECT_NE(input().find("- Budget [budget]: you decide"), std::string::npos);

    // A second answer is refused, even when it equals the first.
    auto again = question_answer_body(*world.rt, world.session->id, view, good);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "conflict");
    EXPECT_EQ(again.error().message, "This question was already answered.");
}

TEST_F(AnswerDelivery, HoldsTheAnswersWhileTheAgentIsStoppedAndTypesThemOnItsReturn) {
    const std::string agent = start({{"kind", "codex"}});
    ASSERT_TRUE(wait_until([&] { return agent_is_live(*world.session, agent); }, 5s));
    const std::string view = ask(world, agent);
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, agent));
    // Asking for the stop isn't enough: while the agent still counts as live, the answers could be
    // typed instead of held.
    ASSERT_TRUE(wait_until([&] { return !agent_is_live(*world.session, agent); }, 10s));

    auto answered = question_answer_body(*world.rt, world.session->id, view, good);
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ((*answered)["delivery"], "held");
    // Read back from disk, to show that the held answers are in the stored record and not just in
    // memory.
    auto stored = read_session_meta(world.session->folder);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->held.size(), 1u);
    EXPECT_EQ(stored->held[0].agent_id, agent);
    EXPECT_EQ(stored->held[0].view_id, view);
    EXPECT_TRUE(stored->held[0].text.starts_with("[pellora] Answers to “Launch” (view ask-1, from the panel):\n"));
    hold_answers(*world.session, *view_of(world, view));  // a second hold adds nothing
    EXPECT_EQ(read_session_meta(world.session->folder)->held.size(), 1u);

    // Clears the log of the first run, so what is read below was typed after the restart.
    std::filesystem::remove(world.dir.path() / "log" / "input");
    start({{"agentId", agent}});
    ASSERT_TRUE(wait_until([&] { return input().ends_with("\x1b[201~\r"); }, 20s)) << input();
    EXPECT_TRUE(input().starts_with("\x1b[200~[pellora] Answers to “Launch”")) << input();
    EXPECT_NE(input().find("- Notes [notes]: line one\n    line two"), std::string::npos) << input();
    // The entry is dropped once the answers are delivered, which may come a little after the
    // typing shows in the log, hence the separate wait.
    ASSERT_TRUE(wait_until([&] { return read_session_meta(world.session->folder)->held.empty(); }, 5s));
}

// A delivery that fails after the question's view left the record still
// holds the answers for the agent, worded from the view as it was answered.
TEST_F(AnswerDelivery, AnswersAreHeldEvenWhenTheirViewIsGone) {
    const std::string view = ask(world, "a1");
    ASSERT_TRUE(question_answer_body(*world.rt, world.session->id, view, good));
    // Must be copied before the views are cleared below, since it is then the only source for the
    // wording.
    ViewMeta answered = *view_of(world, view);
    {
        std::lock_guard lock(world.session->meta_lock);
        auto& meta = world.session->meta;
        meta.held.clear();
        meta.views.clear();
        // The record had no agent "a1" until now; this gives the answers someone to be held for.
        meta.agents.push_back({.id = "a1", .kind = "codex", .name = "Codex"});
    }

    hold_answers(*world.session, answered);
    auto stored = read_session_meta(world.session->folder);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->held.size(), 1u);
    EXPECT_EQ(stored->held[0].agent_id, "a1");
    EXPECT_EQ(stored->held[0].view_id, view);
    EXPECT_EQ(stored->held[0].text, answers_message("ask-1", form, *answered.answer, true));
    EXPECT_TRUE(stored->views.empty());
    EXPECT_EQ(world.events_named("session://agent").size(), 1u);
    // With the view gone, the panel has nothing to update, so only the agent event is sent.
    for (const auto& panel : world.events_named("session://panel")) EXPECT_NE(panel["reason"], "held");
}

TEST_F(AnswerDelivery, HeldAnswersReachAPlainTerminalAsOneLine) {
    ::setenv("FAKE_AGENT_PASTE", "0", 1);
    const std::string agent = start({{"kind", "codex"}});
    ASSERT_TRUE(wait_until([&] { return agent_is_live(*world.session, agent); }, 5s));
    const std::string view = ask(world, agent);
    ASSERT_TRUE(agent_stop_body(*world.rt, world.session->id, agent));
    ASSERT_TRUE(wait_until([&] { return !agent_is_live(*world.session, agent); }, 10s));
    ASSERT_TRUE(question_answer_body(*world.rt, world.session->id, view, good));

    std::filesystem::remove(world.dir.path() / "log" / "input");
    start({{"agentId", agent}});
    ASSERT_TRUE(wait_until([&] { return input().ends_with("\r"); }, 20s)) << input();
    // The text starts without a paste marker and is one line, so the wording follows the mode of
    // the terminal the agent came back with.
    EXPECT_TRUE(input().starts_with("[pellora] Answers to “Launch” (view ask-1, from the panel): - Tone")) << input();
    EXPECT_NE(input().find("- Notes [notes]: line one / line two"), std::string::npos) << input();
}

}  // namespace
