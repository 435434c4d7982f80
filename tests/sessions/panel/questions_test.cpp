/*
 * Checks how a question file becomes a form in the panel. Parsing either gives a cleaned form or a
 * list of issues, one for each problem and each naming its place by index, so that an agent can
 * mend the file in one go. The last test then opens forms as numbered views in a running session
 * and compares the reply, the stored metadata and the events.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/panel/question_forms.hpp"
#include "panel/tools_fixture.hpp"

using nlohmann::json;
using namespace pellora::sessions;

namespace {

// An empty list means that the file was accepted, since the parsed form itself is dropped.
std::vector<std::string> issues_of(const json& form, std::optional<std::string> title = std::nullopt) {
    auto parsed = parse_question_file(form, title);
    return parsed ? std::vector<std::string>{} : parsed.error();
}

// json::array is spelled out because a bare brace list in nlohmann::json may be read as an object
// or a copy instead of an array with one element.
json one(json question) { return json{{"questions", json::array({std::move(question)})}}; }

TEST(QuestionForms, RefusesBadFilesWithEveryIssue) {
    using Issues = std::vector<std::string>;
    EXPECT_EQ(issues_of(json::array()), Issues{"the file must hold a JSON object with \"questions\""});
    EXPECT_EQ(issues_of(json{{"questions", 3}}), Issues{"\"questions\" must be an array"});
    EXPECT_EQ(issues_of(json{{"questions", json::array()}}), Issues{"ask 1 to 20 questions (got 0)"});

    json many = json::array();
    // With 25 valid questions, the count is the first thing wrong.
    for (int i = 0; i < 25; ++i) many.push_back(json{{"id", "q" + std::to_string(i)}, {"label", "L"}, {"type", "text"}});
    many[22]["type"] = "bogus";  // beyond the first 20: not examined
    // The wrong type at index 22 yields no issue of its own, so the count is the sole complaint.
    EXPECT_EQ(issues_of(json{{"questions", many}}), Issues{"ask 1 to 20 questions (got 25)"});

    json twice = json{{"questions", json::array({json{{"id", "a"}, {"label", "A"}, {"type", "text"}},
                                                 json{{"id", "a"}, {"label", "B"}, {"type", "text"}},
                                                 json{{"id", "b c"}, {"label", "C"}, {"type", "text"}},
                                                 json{{"id", "b c"}, {"label", " \t"}, {"type", "text"}}, 7,
                                                 json{{"id", "d"}, {"label", "D"}, {"type", "slider"}}})}};
    // Issues follow the order of the questions. The second "b c" is reported as malformed but not
    // as used twice, and questions[3] gives two issues because its label is blank as well. A bad
    // entry doesn't stop the check of those after it.
    EXPECT_EQ(issues_of(twice),
              (Issues{"questions[1].id \"a\" is used twice", "questions[2].id must be 1-64 letters, digits, '_', '-' or '.'",
                      "questions[3].id must be 1-64 letters, digits, '_', '-' or '.'", "questions[3].label is required",
                      "questions[4] must be an object",
                      "questions[5].type must be one of choice, multi, segmented, scale, color, image, text"}));
}

TEST(QuestionForms, ChecksScalesOptionsColoursAndImages) {
    // Lays the extra keys over a valid scale question, so each case differs from it in the bounds
    // alone.
    auto scale = [](json extra) {
        json q{{"id", "s"}, {"label", "S"}, {"type", "scale"}};
        q.update(extra);
        return one(q);
    };
    // 3.5 is no whole number, so min falls back to 1 instead of being refused; max is missing and
    // becomes 5.
    auto ok = parse_question_file(scale({{"min", 3.5}}), std::nullopt);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["questions"][0]["min"], 1);
    EXPECT_EQ((*ok)["questions"][0]["max"], 5);
    // The step count is max - min: 0 to 20 makes 20 steps and passes, 0 to 21 makes 21 and
    // doesn't.
    EXPECT_TRUE(issues_of(scale({{"min", 0}, {"max", 20}})).empty());
    EXPECT_EQ(issues_of(scale({{"min", 0}, {"max", 21}})),
              std::vector<std::string>{"questions[0]: scale needs whole numbers 0-100 with min < max and at most 20 steps"});
    // Equal bounds are refused too, since min must be strictly below max.
    EXPECT_FALSE(issues_of(scale({{"min", 5}, {"max", 5}})).empty());

    // A colour question may leave out its options, while a choice question without any is refused
    // below.
    EXPECT_TRUE(issues_of(one({{"id", "c"}, {"label", "C"}, {"type", "color"}})).empty());
    EXPECT_TRUE(issues_of(one({{"id", "c"}, {"label", "C"}, {"type", "color"}, {"options", {"#f2c94c"}}})).empty());
    // The first value has five digits instead of six and the second lacks the '#'. Lower-case
    // digits passed just above.
    EXPECT_EQ(issues_of(one({{"id", "c"}, {"label", "C"}, {"type", "color"}, {"options", {"#F2C94", "F2C94C"}}})),
              (std::vector<std::string>{"questions[0].options[0] must be a colour like #F2C94C",
                                        "questions[0].options[1] must be a colour like #F2C94C"}));
    EXPECT_EQ(issues_of(one({{"id", "c"}, {"label", "C"}, {"type", "choice"}})),
              std::vector<std::string>{"questions[0].options needs 1 to 12 entries"});
    // The first "a" is fine and the later one repeats it. A blank string and a number both count
    // as having no value.
    EXPECT_EQ(issues_of(one({{"id", "c"}, {"label", "C"}, {"type", "multi"}, {"options", {"a", " ", "a", 4}}})),
              (std::vector<std::string>{"questions[0].options[1] needs a value", "questions[0].options[2] repeats \"a\"",
                                        "questions[0].options[3] needs a value"}));

    // Just the first path is acceptable. The others climb out of the folder, pass through a hidden
    // folder, name a folder and no file, are absolute, or hold an empty path part.
    json images = json::array();
    for (const char* src : {"work/images/a.png", "../a.png", "views/.hidden/a.png", "views", "/abs/a.png", "views//a.png"})
        images.push_back(json{{"value", src}, {"src", src}});
    auto image_issues = issues_of(one({{"id", "i"}, {"label", "I"}, {"type", "image"}, {"options", images}}));
    // Six options give five issues, and the first issue names options[1] because options[0]
    // passed.
    ASSERT_EQ(image_issues.size(), 5u);
    EXPECT_EQ(image_issues[0], "questions[0].options[1].src must be a file in views/ or work/");
}

TEST(QuestionForms, CleansWhatItKeeps) {
    // Each field carries something to clean: outer blanks, a control character, a tab, a text
    // where a boolean belongs, an unknown key and a blank option label.
    json form{{"title", "File title"},
              {"intro", "  Two\nlines\x07  "},
              {"questions", json::array({json{{"id", "q.1"},
                                              {"label", " Pick\tone "},
                                              {"type", "choice"},
                                              {"optional", "yes"},
                                              {"extra", 1},
                                              {"options", json::array({"Red", json{{"value", "b"}, {"label", "  "}}})}},
                                         json{{"id", "t"}, {"label", "Say"}, {"type", "text"}, {"placeholder", "hm"},
                                              {"optional", true}}})}};
    auto parsed = parse_question_file(form, std::nullopt);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["title"], "File title");
    // The intro keeps its line break and loses the control character, whereas the tab in the label
    // below becomes a space.
    EXPECT_EQ((*parsed)["intro"], "Two\nlines");
    const json& first = (*parsed)["questions"][0];
    // The comparison covers the whole question, so it also shows that "extra" is gone. The text
    // "yes" doesn't count as true, a plain string option serves as both value and label, and a
    // blank label takes the option's value.
    EXPECT_EQ(first, (json{{"id", "q.1"},
                           {"label", "Pick one"},
                           {"type", "choice"},
                           {"optional", false},
                           {"options", json::array({json{{"value", "Red"}, {"label", "Red"}},
                                                    json{{"value", "b"}, {"label", "b"}}})}}));
    EXPECT_EQ((*parsed)["questions"][1]["optional"], true);
    EXPECT_EQ((*parsed)["questions"][1]["placeholder"], "hm");
    // The title argument wins, even when it cleans to nothing.
    EXPECT_EQ((*parse_question_file(form, std::string("  ")))["title"], "Questions");
    // A long title is cut to 120 characters, not refused.
    EXPECT_EQ((*parse_question_file(form, std::string(200, 'x')))["title"], std::string(120, 'x'));
}

TEST(QuestionForms, OpensNumberedQuestionViews) {
    pellora::testing::ToolsWorld w;
    {
        std::lock_guard lock(w.session->meta_lock);
        ViewMeta page;
        page.id = "vpage";
        // An ordinary page already holds the name "ask-1". Numbering must look at the names of
        // views of any kind, so the first question view becomes "ask-2".
        page.name = "ask-1";
        page.kind = "page";
        w.session->meta.views.push_back(page);
    }
    json form = one({{"id", "q"}, {"label", "Q"}, {"type", "text"}});
    ToolResult first = ask_questions(*w.session, "a1", json{{"form", form}, {"title", "Launch"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body["data"]["view"]["name"], "ask-2");
    EXPECT_EQ(first.body["data"]["view"]["title"], "Launch");
    EXPECT_EQ(first.body["data"]["message"],
              "Asked in the pellora panel. End your turn now: the answers arrive as your next message, starting with "
              "“[pellora] Answers”.");
    ToolResult second = ask_questions(*w.session, "a1", json{{"form", form}});
    EXPECT_EQ(second.body["data"]["view"]["name"], "ask-3");
    auto stored = read_session_meta(w.folder);
    ASSERT_TRUE(stored);
    // The page was added in memory only, so finding three views on disk shows that asking saves
    // the whole list, with the page still at index 0.
    ASSERT_EQ(stored->views.size(), 3u);
    EXPECT_EQ(stored->views[1].kind, "question");
    EXPECT_EQ(stored->views[1].agent_id, "a1");
    EXPECT_EQ((*stored->views[1].form)["questions"][0]["id"], "q");
    // One event for each of the two forms that were opened.
    EXPECT_EQ(w.events_named("session://panel").size(), 2u);

    // A refused form comes back with its issues under details, in the same words the parser gives.
    ToolResult bad = ask_questions(*w.session, "a1", json{{"form", json{{"questions", json::array()}}}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body["error"]["message"], "The question file has problems; fix them and ask again.");
    EXPECT_EQ(bad.body["error"]["details"]["issues"], json::array({"ask 1 to 20 questions (got 0)"}));
    EXPECT_EQ(bad.body["error"]["next_action"]["type"], "fix_input");
}

}  // namespace
