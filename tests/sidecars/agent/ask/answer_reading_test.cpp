// Reading one answer: named, mentioned, where the product stands, the
// competitors named, own sources and the kept length.
#include <gtest/gtest.h>

#include "ask/answer_reading.hpp"

namespace pellora::agent {
namespace {

using nlohmann::json;

// The product's names, its competitors' names and its own site, in that order; the tests below all
// read answers against these.
const AskSubject subject{{"Acme Cloud"}, {"Rival", "Other"}, "acme.example"};

struct PositionCase {
    const char* about;
    std::string text;
    std::string position;
    // Held as json so that null can stand for an answer that doesn't name the product.
    json rank, of;
};

TEST(AnswerReading, PlacesTheProductInListsAndRunningText) {
    // In a list, rank and total count the items, and a product named after the list comes behind
    // them: two items, then Acme Cloud, gives 3 of 3. In running text they count the known names
    // by first appearance, so "Rival, then Acme Cloud, then Other." gives 2 of 3.
    const PositionCase cases[] = {
        {"first item of a list", "Picks:\n1. Acme Cloud\n2. Rival", "first", 1, 2},
        {"a later item, nested lines belong to their item", "Top:\n- Rival\n  fast\n- Other\n- Acme Cloud\n\nThat's all.", "list", 3, 3},
        {"named after the list ended", "- Rival\n- Other\nAlso Acme Cloud.", "end", 3, 3},
        {"first product in running text", "Acme Cloud beats Rival.", "first", 1, 2},
        {"last product in running text", "Rival and Other are good; Acme Cloud too.", "end", 3, 3},
        {"between products in running text", "Rival, then Acme Cloud, then Other.", "list", 2, 3},
        {"the only product named", "Try Acme Cloud.", "first", 1, 1},
        {"not named", "Rival is the one.", "none", nullptr, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.about);
        json cell = read_answer(row.text, {}, subject);
        EXPECT_EQ(cell["position"], row.position);
        EXPECT_EQ(cell["rank"], row.rank);
        EXPECT_EQ(cell["of"], row.of);
        EXPECT_EQ(cell["named"], row.position != "none");
    }
}

TEST(AnswerReading, CountsACitedSiteAsAMentionAndListsOthersAsWritten) {
    json cell = read_answer("Both RIVAL fans and rival users agree; see other sites.",
                            {{"https://WWW.Acme.Example./pricing", "Acme pricing"},
                             {"https://docs.acme.example/x", ""},
                             {"https://acme.example.evil.test/", "Not ours"},
                             {"https://WWW.Acme.Example./pricing", "again"}},
                            subject);
    EXPECT_EQ(cell["named"], false);
    // The text never names the product; the cited own site alone makes this true.
    EXPECT_EQ(cell["mentioned"], true);
    EXPECT_EQ(cell["position"], "none");
    EXPECT_EQ(cell["others"], json::array());  // one-word names of letters keep their case
    EXPECT_EQ(cell["sources"], json::parse(R"([
        {"url":"https://WWW.Acme.Example./pricing","title":"Acme pricing","own":true},
        {"url":"https://docs.acme.example/x","title":"","own":true},
        {"url":"https://acme.example.evil.test/","title":"Not ours","own":false}])"));

    cell = read_answer("Rival, Other and Rival again.", {}, subject);
    // Rival occurs twice in the answer but is listed once.
    EXPECT_EQ(cell["others"], json::parse(R"(["Rival","Other"])"));
    EXPECT_EQ(cell["mentioned"], false);
}

TEST(AnswerReading, KeepsTheFirstFourThousandCharactersAndCountsAll) {
    std::string text;
    for (int i = 0; i < 4100; ++i) text += "\xC3\xA9";  // é, two bytes each
    json cell = read_answer(text, {}, subject);
    EXPECT_EQ(cell["answerChars"], 4100);
    EXPECT_EQ(cell["clipped"], true);
    // 4000 letters of two bytes each; a limit in bytes would have kept only half of them.
    EXPECT_EQ(cell["answer"].get<std::string>().size(), 8000u);

    cell = read_answer("Short.", {}, subject);
    EXPECT_EQ(cell["answerChars"], 6);
    EXPECT_EQ(cell["clipped"], false);
    EXPECT_EQ(cell["answer"], "Short.");
}

}  // namespace
}  // namespace pellora::agent
