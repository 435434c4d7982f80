// The AI answers settings an ask reads, checked before anything is paid for.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "visibility/asks/answers_settings.hpp"

namespace pellora::visibility {
namespace {

using nlohmann::json;

// Each id is "q" and eight digits, numbered from 0, and so unique in its list; the text is within
// the allowed length. A case can then break one rule at a time.
json questions(int n) {
    json list = json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"id", fmt::format("q{:08d}", i)}, {"text", "Which tool is best?"}});
    return list;
}

// The default project name matters: a body without names falls back to it, so cases that leave
// `names` out don't fail for lack of one.
std::string failure(const json& body, std::string_view project = "Acme") {
    auto checked = check_answers_settings(body, project);
    if (checked) return "ok";
    const json& error = checked.error().body["error"];
    return error["code"].get<std::string>() + ": " + error["message"].get<std::string>();
}

// The shared start of each message about unusable settings; a case adds only the part that names
// its first failing check.
const std::string invalid = "settings_invalid: The saved AI answers settings can\u2019t be asked: ";

TEST(AnswersSettings, TheFirstFailingCheckDecides) {
    const std::string none =
        "no_questions: This project has no buyer questions yet. The person sets them up in Visibility \u2192 AI answers.";
    // One character over the limit of 80.
    std::string long_name(81, 'n');
    std::string cut(120, 'p');
    // Missing questions, a body that isn't an object and a version that isn't a positive whole
    // number all read as "no questions yet", not as invalid settings. Texts are measured after
    // trimming: "  abcd  " has 8 characters but counts as 4, below the minimum of 5. For a
    // repeated id the second question is blamed, hence questions[1].
    struct Case {
        const char* name;
        json body;
        std::string expected;
    } cases[] = {
        {"not an object", json::array(), none},
        {"no questions", json{{"version", 2}}, none},
        {"version 0", json{{"version", 0}, {"questions", questions(1)}}, none},
        {"version with a fraction", json{{"version", 1.5}, {"questions", questions(1)}}, none},
        {"eleven questions", json{{"version", 1}, {"questions", questions(11)}},
         invalid + "at most 10 questions are asked; there are 11."},
        {"ten questions", json{{"version", 1}, {"questions", questions(10)}}, "ok"},
        {"id of 8", json{{"version", 1}, {"questions", {{{"id", "q0000001"}, {"text", "Which is best?"}}}}},
         invalid + "questions[0] needs its own id."},
        {"upper-case id", json{{"version", 1}, {"questions", {{{"id", "q0000000A"}, {"text", "Which is best?"}}}}},
         invalid + "questions[0] needs its own id."},
        {"repeated id", json{{"version", 1}, {"questions", {questions(1)[0], questions(1)[0]}}},
         invalid + "questions[1] needs its own id."},
        {"text of 4", json{{"version", 1}, {"questions", {{{"id", "q00000000"}, {"text", "  abcd  "}}}}},
         invalid + "questions[0] must be 5\u2013300 characters."},
        {"a name of 81", json{{"version", 1}, {"questions", questions(1)}, {"names", {"Acme", long_name}}},
         invalid + "names[1] must be 1\u201380 characters."},
        {"six names", json{{"version", 1}, {"questions", questions(1)}, {"names", {"a", "b", "c", "d", "e", "f"}}},
         invalid + "at most 5 names; there are 6."},
        {"no competitors key", json{{"version", 1}, {"questions", questions(1)}}, "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.body), c.expected) << c.name;
    // A project name of spaces is empty once trimmed, so there is nothing to fall back to when
    // `names` is missing too.
    EXPECT_EQ(failure(json{{"version", 1}, {"questions", questions(1)}}, "  "),
              invalid + "there are no counted-as names.");
}

TEST(AnswersSettings, CleansTextsAndFallsBackToTheProjectName) {
    // The tab and the line break each turn into a space. Names that differ only in case are one
    // name, beyond ASCII as well (Á and á), and the first spelling stays, so four names become
    // two.
    json body = {{"version", 4},
                 {"questions", {{{"id", "q1a2b3c4d"}, {"text", "Best\ttool\nfor teams?"}}}},
                 {"names", {"Acme", "ACME", "Ácme Cloud", "ácme cloud"}},
                 {"competitors", {"Rival"}}};
    // The project name plays no part once the settings have names of their own.
    auto settings = check_answers_settings(body, "ignored");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->version, 4u);
    EXPECT_EQ(settings->questions[0].text, "Best tool for teams?");
    EXPECT_EQ(settings->names, (std::vector<std::string>{"Acme", "Ácme Cloud"}));
    EXPECT_EQ(settings->competitors, (std::vector<std::string>{"Rival"}));

    // A project name that is too long is cut to 80 characters when used as the fallback, whereas a
    // name of 81 in the settings is refused.
    auto fallback = check_answers_settings(json{{"version", 1}, {"questions", questions(1)}}, std::string(120, 'p'));
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->names, (std::vector<std::string>{std::string(80, 'p')}));
}

}  // namespace
}  // namespace pellora::visibility
