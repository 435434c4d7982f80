// The agent's next steps checked against the kept ask, and the check that
// is posted to the account.
#include <gtest/gtest.h>

#include "visibility/asks/answers_save.hpp"
#include "visibility/asks/next_steps.hpp"
#include "visibility/check_mutation_id.hpp"

namespace pellora::visibility {
namespace {

using nlohmann::json;

// Two questions; chatgpt named the product in q1 but not in q2, claude was
// skipped (its cells never count).
json kept_ask() {
    // The data is built so that one question needs a step. q00000001 was named by chatgpt, and
    // claude's unnamed answer to it is ignored because claude was skipped; if it counted, that
    // question would need a step too. q00000002 was answered without naming the product. The
    // spaces around " Rival " are there to test that names are compared trimmed.
    return json{{"askId", "ask0123456789abcdef"},
                {"projectId", "p1"},
                {"sessionId", "s1"},
                {"askedAt", "2026-01-05T09:30:00.000Z"},
                {"matchVersion", 1},
                {"siteUrl", "https://acme.example"},
                {"site", "acme.example"},
                {"questions", {{{"id", "q00000001"}, {"text", "Best tool?"}}, {{"id", "q00000002"}, {"text", "Cheapest tool?"}}}},
                {"names", {"Acme"}},
                {"competitors", {" Rival "}},
                {"assistants", {{{"id", "chatgpt"}, {"state", "asked"}}, {{"id", "claude"}, {"state", "skipped"}}}},
                {"cells",
                 {{{"assistantId", "chatgpt"}, {"questionId", "q00000001"}, {"state", "answered"}, {"named", true}, {"mentioned", true}},
                  {{"assistantId", "chatgpt"}, {"questionId", "q00000002"}, {"state", "answered"}, {"named", false}, {"mentioned", true}},
                  {{"assistantId", "claude"}, {"questionId", "q00000001"}, {"state", "answered"}, {"named", false}}}}};
}

// The default texts pass each rule, so a test that changes one argument fails on that argument
// alone.
json step(std::string id, std::string brief = "Add a pricing page", std::string full = "Say what it costs.") {
    return {{"questionId", std::move(id)}, {"short", std::move(brief)}, {"full", std::move(full)}};
}

// The first issue's path and message, or "ok".
std::string first_issue(const json& document) {
    // Gives one text for three outcomes: "ok", the bare error code when the failure has no list of
    // issues, or the first issue as "path: message".
    auto checked = check_next_steps(document, kept_ask());
    if (checked) return "ok";
    const json& error = checked.error().body["error"];
    if (!error["details"].contains("issues")) return error["code"].get<std::string>();
    return error["details"]["issues"][0]["path"].get<std::string>() + ": " +
           error["details"]["issues"][0]["message"].get<std::string>();
}

TEST(NextSteps, EachRuleOfTheFile) {
    const std::string plain =
        "Use plain text: no control characters or text-direction marks (a line break and a tab only in full)";
    // Limits are tried on both sides: a short text of 60 passes and 61 fails, a count of 60 passes
    // while 0 and 61 fail. U+202E, which reverses the direction of text, is refused in both texts,
    // but a line break only in the short one. The cases about suggestions carry the needed step as
    // well, so nothing but the suggestion can fail.
    struct Case {
        const char* name;
        json document;
        std::string expected;
    } cases[] = {
        {"the one needed step", json{{"nextSteps", {step("q00000002")}}}, "ok"},
        {"not an object", json::array(), "next_steps_invalid"},
        {"short of 60", json{{"nextSteps", {step("q00000002", std::string(60, 's'))}}}, "ok"},
        {"short of 61", json{{"nextSteps", {step("q00000002", std::string(61, 's'))}}},
         "nextSteps[0].short: Use a non-empty text of at most 60 characters"},
        {"line break in full", json{{"nextSteps", {step("q00000002", "Add it", "One.\nTwo.")}}}, "ok"},
        {"line break in short", json{{"nextSteps", {step("q00000002", "Add\nit")}}}, "nextSteps[0].short: " + plain},
        {"U+202E in short", json{{"nextSteps", {step("q00000002", "Add \u202e it")}}}, "nextSteps[0].short: " + plain},
        {"U+202E in full", json{{"nextSteps", {step("q00000002", "Add", "x\u202ey")}}}, "nextSteps[0].full: " + plain},
        {"a step for a question that needs none", json{{"nextSteps", {step("q00000001"), step("q00000002")}}},
         "nextSteps[0].questionId: Question q00000001 needs no next step: every counted answer to it named the "
         "product, or none came back"},
        {"two steps for one question", json{{"nextSteps", {step("q00000002"), step("q00000002")}}},
         "nextSteps[1].questionId: Question q00000002 has more than one step"},
        {"count 60", json{{"nextSteps", {step("q00000002")}}, {"suggested", {{{"name", "Other"}, {"count", 60}}}}}, "ok"},
        {"count 0", json{{"nextSteps", {step("q00000002")}}, {"suggested", {{{"name", "Other"}, {"count", 0}}}}},
         "suggested[0].count: Use how many answers named it, 1\u201360"},
        {"count 61", json{{"nextSteps", {step("q00000002")}}, {"suggested", {{{"name", "Other"}, {"count", 61}}}}},
         "suggested[0].count: Use how many answers named it, 1\u201360"},
        {"count 2.5", json{{"nextSteps", {step("q00000002")}}, {"suggested", {{{"name", "Other"}, {"count", 2.5}}}}},
         "suggested[0].count: Use how many answers named it, 1\u201360"},
        {"count as text", json{{"nextSteps", {step("q00000002")}}, {"suggested", {{{"name", "Other"}, {"count", "3"}}}}},
         "suggested[0].count: Use how many answers named it, 1\u201360"},
        {"a competitor in other case", json{{"nextSteps", {step("q00000002")}}, {"suggested", {{{"name", "  rival"}, {"count", 2}}}}},
         "suggested[0].name:   rival is already a counted-as name or competitor; suggest only names not in the lists"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_issue(c.document), c.expected) << c.name;
}

// The five are the unknown key `extra`, the unknown key `more`, an id that isn't text, and the
// empty `short` and `full`. Unknown keys are reported before the known fields of the same object.
TEST(NextSteps, FiveProblemsListThreeAndCountTheRest) {
    json document = {{"extra", 1},
                     {"nextSteps", {{{"questionId", 7}, {"short", ""}, {"full", ""}, {"more", true}}}}};
    auto checked = check_next_steps(document, kept_ask());
    ASSERT_FALSE(checked.has_value());
    const json& error = checked.error().body["error"];
    EXPECT_EQ(error["code"], "next_steps_invalid");
    EXPECT_EQ(checked.error().status, 400);
    EXPECT_EQ(error["message"],
              "The next steps file can\u2019t be saved: extra: Not a field of the next steps file; nextSteps[0].more: "
              "Not a field of a next step; nextSteps[0].questionId: Use the id of one of the questions asked (and 2 "
              "more). Fix next-steps.json and save again; nothing was saved.");
    // `path` repeats the first issue's place for a reader that wants only one.
    EXPECT_EQ(error["details"]["path"], "extra");
    // The message names three and counts the other two, but the details hold all five.
    EXPECT_EQ(error["details"]["issues"].size(), 5u);
}

// An empty list is well formed, so this gets its own code and the questions still waiting, with
// their texts, instead of a list of issues. q00000001 isn't among them, as its only counted answer
// named the product.
TEST(NextSteps, AQuestionWithoutItsStepIsNamed) {
    auto checked = check_next_steps(json{{"nextSteps", json::array()}}, kept_ask());
    ASSERT_FALSE(checked.has_value());
    const json& error = checked.error().body["error"];
    EXPECT_EQ(error["code"], "next_steps_missing");
    EXPECT_EQ(error["message"],
              "Nothing was saved: a question an assistant didn\u2019t name the product in has no next step (q00000002). "
              "Add one step for each to next-steps.json and save again.");
    EXPECT_EQ(error["details"], (json{{"questions", {{{"id", "q00000002"}, {"text", "Cheapest tool?"}}}}}));
}

TEST(AnswersCheck, CarriesTheKeptAskUnderItsMutationId) {
    NextSteps steps;
    steps.steps.push_back(step("q00000002"));
    json check = build_answers_check("p1", kept_ask(), steps);
    // The id follows from project and ask alone, so saving the same ask again, even with other
    // steps, carries the same id.
    EXPECT_EQ(check["mutationId"], check_mutation_id("p1", "ask0123456789abcdef"));
    // Position 14 follows the second hyphen (8 + 1 + 4 + 1 characters come before it) and holds
    // the UUID's version digit.
    EXPECT_EQ(check["mutationId"].get<std::string>()[14], '8');
    EXPECT_EQ(check["kind"], "ai_answers");
    // The check is dated by when the ask was made, not by when it is saved.
    EXPECT_EQ(check["auditedAt"], "2026-01-05T09:30:00.000Z");
    EXPECT_EQ(check["answered"], 2);  // claude's answer doesn't count: it was skipped
    // Counted from `mentioned`, not `named`: the answer to q00000002 has named false but mentioned
    // true, so both of chatgpt's answers count.
    EXPECT_EQ(check["mentioned"], 2);
    EXPECT_EQ(check["answers"]["nextSteps"], json::array({step("q00000002")}));
    // No suggestions were set, and the check still carries the key, as an empty list.
    EXPECT_EQ(check["answers"]["suggested"], json::array());
    // The cells go along whole, claude's included, although that one is left out of the counts
    // above.
    EXPECT_EQ(check["answers"]["cells"], kept_ask()["cells"]);
}

}  // namespace
}  // namespace pellora::visibility
