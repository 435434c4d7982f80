// The bundled ai-answers skill run as an agent would follow it: its ask
// command into its folder, a next-steps file in the shape it shows, and its
// save command, through the session's panel commands with the scripted
// agent asking.
#include <regex>

#include "ask_fixture.hpp"
#include "skill_file.hpp"
#include "visibility/asks/answers_save.hpp"

namespace pellora::visibility {
namespace {

using nlohmann::json;

// The words after `pellora visibility <verb>` in the skill's code block,
// with the folder's date filled in as the shell (or the agent) would.
std::vector<std::string> command(const std::string& text, const std::string& verb) {
    std::smatch found;
    if (!std::regex_search(text, found, std::regex("\npellora visibility " + verb + " ([^\n]+)\n"))) return {};
    std::string line = std::regex_replace(found[1].str(), std::regex(R"(\$\(date \+%F\)|<date>)"), "2026-01-05");
    return pt::command_words(line);
}

// The skill's example next-steps file.
json example_next_steps(const std::string& text) {
    std::smatch found;
    if (!std::regex_search(text, found, std::regex("```json\n([\\s\\S]*?)```"))) return nullptr;
    return json::parse(found[1].str(), nullptr, false);
}

struct AiAnswersSkill : pt::AskWorld {};

TEST_F(AiAnswersSkill, ItsAskNextStepsAndSaveWorkAsWritten) {
    const std::string text = pt::bundled_skill_text("ai-answers");
    auto ask_words = command(text, "ask");
    const std::string out = pt::flag_value(ask_words, "--out");
    ASSERT_EQ(out, "work/visibility/answers-2026-01-05");
    json started = ask(out);
    ASSERT_TRUE(started["ok"]) << started.dump();
    ASSERT_EQ(settled(started["data"]["askId"])["state"], "done");

    // The example's shape, with one step for each question the product went
    // unnamed in (Claude left it out of q00000001, ChatGPT out of q00000002).
    json next_steps = example_next_steps(text);
    ASSERT_TRUE(next_steps.is_object());
    json step = next_steps["nextSteps"][0];
    next_steps["nextSteps"] = json::array();
    for (const char* id : {"q00000001", "q00000002"}) {
        step["questionId"] = id;
        next_steps["nextSteps"].push_back(step);
    }
    auto save_words = command(text, "save");
    ASSERT_EQ(pt::flag_value(save_words, "--kind"), "ai_answers");
    const std::string answers = pt::flag_value(save_words, "--answers");
    const std::string steps = pt::flag_value(save_words, "--next-steps");
    ASSERT_EQ(answers, out + "/answers.json");
    pt::write_file(session->folder / steps, next_steps.dump());

    json saved = visibility_save(*session, json{{"answers", answers}, {"nextSteps", steps}}).body;
    ASSERT_TRUE(saved["ok"]) << saved.dump();
    EXPECT_TRUE(saved["data"]["message"].get<std::string>().starts_with("Saved AI answers check "));
    EXPECT_TRUE(text.find("\"Saved AI answers check") != std::string::npos);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0]["answers"]["suggested"], next_steps["suggested"]);
}

}  // namespace
}  // namespace pellora::visibility
