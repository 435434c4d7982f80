// Drafting buyer questions: what is kept of the agent's draft, and the
// command's failures before and after the run.
#include "ask_fixture.hpp"
#include "visibility/asks/draft.hpp"

namespace pellora::visibility {
namespace {

using nlohmann::json;

// With no site given, pick_draft gets no website, so a test can look at the brand rule alone.
std::vector<std::string> questions_of(const json& draft, std::string_view brand = "Acme",
                                      std::optional<std::string> site = std::nullopt) {
    return pick_draft(draft, brand, site).questions;
}

TEST(DraftPick, QuestionsNamingTheBrandOrRepeatedAreDropped) {
    // With brand "Acme", the first two questions hold the name as a whole word and go, while
    // "Acmeware" runs on in letters and stays. "which TOOL is best?" repeats its neighbour once
    // case is ignored. The 4-character string, the 301-character string and the number 42 are
    // missing from the result as well, and "Ácme" stays because the accent makes it another word.
    json draft = {{"questions",
                   {"Is Acme any good?", "Acme vs Rival", "Is Acmeware good?", "Which tool is best?", "which TOOL is best?",
                    "Why?", std::string(301, 'x'), 42, "Is acme.example safe?", "Tools like Ácme?"}}};
    EXPECT_EQ(questions_of(draft, "Acme", "acme.example"),
              (std::vector<std::string>{"Is Acmeware good?", "Which tool is best?", "Tools like Ácme?"}));
    // Case is ignored beyond ASCII too: "ácme" finds "Ácme".
    EXPECT_EQ(questions_of(json{{"questions", {"Best tool for Ácme users?"}}}, "ácme"), std::vector<std::string>{});

    json many = {{"questions", json::array()}};
    for (int i = 0; i < 14; ++i) many["questions"].push_back(fmt::format("Question number {}?", i));
    auto ten = questions_of(many);
    // Of 14 distinct questions the first ten stay in order, 0 to 9. The ASSERT stops the test
    // before back() could run on an empty vector.
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten.back(), "Question number 9?");
}

TEST(DraftPick, CompetitorsOtherThanTheBrand) {
    // "rival" repeats "Rival" apart from case, and the first spelling wins.
    json draft = {{"competitors", {"Acme", "Rival", "rival", "", 42, "Other"}}};
    EXPECT_EQ(pick_draft(draft, "Acme", std::nullopt).competitors, (std::vector<std::string>{"Rival", "Other"}));
}

TEST(NamesWhole, NeedsNoLetterOrDigitAroundIt) {
    EXPECT_TRUE(names_whole("Is Acme good", "acme"));
    EXPECT_TRUE(names_whole("Acme?", "Acme"));
    EXPECT_FALSE(names_whole("Acmeware", "Acme"));
    EXPECT_FALSE(names_whole("MyAcme", "Acme"));
    // The é takes two bytes in UTF-8, neither an ASCII letter, yet it must still count as a
    // letter; the ¿ below is also outside ASCII but leaves the name whole.
    EXPECT_FALSE(names_whole("Acme\u00e9", "Acme"));
    EXPECT_TRUE(names_whole("\u00bfAcme?", "Acme"));
}

struct Draft : pt::AskWorld {
    VisibilityResult<json> draft(json brand, std::string assistant = "chatgpt", std::string project = "p1") {
        return visibility_draft(*rt, project, brand, assistant);
    }
};

TEST_F(Draft, TheAgentsDraftCleaned) {
    use_scenario("draft");
    auto drafted = draft(json{{"name", "Acme"}, {"website", "WWW.Acme.Example/shop"}, {"description", "CRM for shops"}});
    ASSERT_TRUE(drafted.has_value()) << drafted.error().message;
    EXPECT_EQ(*drafted, (json{{"assistantId", "chatgpt"},
                              {"competitors", {"Rival", "Other"}},
                              {"questions", {"Which CRM suits a small shop?", "What do small shops use to track customers?"}}}));
}

TEST_F(Draft, FailuresLeaveNothingBehind) {
    // Folds a result into one string, so a single comparison covers code, message and details, and
    // an unexpected success shows up as "ok".
    auto code = [](const VisibilityResult<json>& result) {
        if (result) return std::string("ok");
        return result.error().code + ": " + result.error().message +
               (result.error().details ? " " + result.error().details->dump() : std::string());
    };
    EXPECT_EQ(code(draft(json{{"name", "Acme"}}, "chatgpt", "  ")), "invalid: That isn\u2019t a project.");
    EXPECT_EQ(code(draft(json{{"name", "Acme"}}, "nope")),
              "draft_failed: That isn\u2019t an assistant pellora asks. {\"reason\":\"no_provider\"}");
    EXPECT_EQ(code(draft(json{{"name", "  "}})), "invalid: The brand needs a name to draft questions from.");
    // DeepSeek is a known assistant without a provider in the fixture; "nope" above is unknown,
    // yet both carry the reason no_provider.
    EXPECT_EQ(code(draft(json{{"name", "Acme"}}, "deepseek")),
              "draft_failed: DeepSeek can\u2019t be asked on this computer. Fix it in AI providers. {\"reason\":\"no_provider\"}");
    // The script ends normally with exit 0 but sends no draft, so the failure comes after the run.
    write_scenario("draft-empty", "expect job init_ask\nsend {\"t\":\"done\"}\nexit 0\n");
    EXPECT_EQ(code(draft(json{{"name", "Acme"}})),
              "draft_failed: The draft held no usable questions. Write your own, or try again. {\"reason\":\"draft_failed\"}");
}

}  // namespace
}  // namespace pellora::visibility
