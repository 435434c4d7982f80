/*
 * Covers JSON text that is already serialized: carried inside a json value, joined to an object as
 * a further member, and found again in a larger text. Exact comparison shows that the text is kept
 * byte for byte, and parsing the result shows that the joined whole is still valid JSON.
 */
#include <gtest/gtest.h>

#include "core/written_json.hpp"

using namespace pellora::core;
using nlohmann::json;

namespace {

std::string text_of(const json& value) {
    const auto* text = written_text(value);
    // Copying the characters lets callers pass a temporary value, and the marker makes a missing
    // text readable in a failed comparison.
    return text ? std::string(text->begin(), text->end()) : "(not written)";
}

}  // namespace

TEST(WrittenJson, CarriesItsTextAndNothingElseCountsAsWritten) {
    EXPECT_EQ(text_of(written_json(R"({"a":[1,2]})")), R"({"a":[1,2]})");
    EXPECT_EQ(written_text(json::binary({1, 2, 3})), nullptr);
    // Being binary, even with a subtype, is not enough to count as written text.
    EXPECT_EQ(written_text(json::binary({1, 2, 3}, 7)), nullptr);
    EXPECT_EQ(written_text(json("text")), nullptr);
}

TEST(WrittenJson, AMemberJoinsAnObjectAsWrittenAndTheWholeReadsBack) {
    const std::string entries = R"({"entries":[{"id":"e1","text":"\"quoted\" é"}],"run":null})";
    struct Case {
        json object;
        std::string key;
        std::string expected;
    };
    for (const Case& c : {
             Case{json::object(), "snapshot", R"({"snapshot":)" + entries + "}"},
             Case{{{"gen", 3}, {"kind", "snapshot"}}, "snapshot", R"({"gen":3,"kind":"snapshot","snapshot":)" + entries + "}"},
             Case{{{"a", 1}}, "odd \"key\"", R"({"a":1,"odd \"key\"":)" + entries + "}"},
         }) {
        // An empty object takes the member without a comma, a filled one needs a comma first, and
        // quotes in the key have to be escaped.
        const std::string text = text_of(with_written_member(c.object, c.key, entries));
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(json::parse(text)[c.key], json::parse(entries));
    }
}

TEST(WrittenJson, InvalidUtf8InTheObjectIsReplacedNotThrown) {
    const json object = {{"name", std::string("bad \xff byte")}};
    // By default nlohmann's dump throws on the byte 0xFF; here U+FFFD takes its place.
    const std::string text = text_of(with_written_member(object, "snapshot", "null"));
    EXPECT_EQ(json::parse(text)["name"], "bad \xEF\xBF\xBD byte");
}

TEST(WrittenJson, AMembersTextIsFoundOnlyWhereNoReaderCouldTakeAnother) {
    struct Case {
        std::string object;
        std::optional<std::string> expected;
    };
    // The string inside holds a quote, a brace and a bracket, so a scan that counts brackets
    // without tracking strings would stop too early.
    const std::string snapshot = R"({"entries":[{"t":"a \"}\" ]"},[1,{}]],"run":null})";
    for (const Case& c : {
             Case{R"({"snapshot":)" + snapshot + "}", snapshot},
             Case{R"({"kind":"snapshot","seq":12,"t":"ev","snapshot":)" + snapshot + "}", snapshot},
             Case{R"({"seq":-1.5e3,"snapshot":)" + snapshot + R"(,"t":"ev"})", snapshot},
             Case{" {\r\n \"a\" : [\"snapshot\"] ,\t\"snapshot\" : \"x\\\"y\" \n}", R"("x\"y")"},
             Case{R"({"a":true,"snapshot":null,"b":false})", "null"},
             Case{R"({"a":{"snapshot":1}})", std::nullopt},
             Case{R"({"snapshot":1,"snapshot":2})", std::nullopt},
             Case{R"({"snapshot":1,"sn\u0061pshot":2})", std::nullopt},
             Case{R"({"snapshot\\":1})", std::nullopt},
             Case{R"([{"snapshot":1}])", std::nullopt},
             Case{R"({})", std::nullopt},
             Case{R"({"snapshot":)", std::nullopt},
             Case{"", std::nullopt},
         }) {
        SCOPED_TRACE(c.object);
        auto found = member_text(c.object, "snapshot");
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.expected);
        if (found) {
            EXPECT_EQ(json::parse(*found), json::parse(c.object)["snapshot"]);
        }
    }
}
