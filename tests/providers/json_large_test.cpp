#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "providers/json_large.hpp"

using pellora::providers::parse_json_lifting_long_texts;
using nlohmann::json;

// Whatever the lifting does, the document must be the one json::parse makes.
TEST(LargeAnswers, ParseToTheSameDocumentAsThePlainParser) {
    const std::string big(1024 * 1024 + 5, 'A');
    const std::string texts[] = {
        R"({"data":[{"b64_json":")" + big + R"("}],"created":1})",
        R"([")" + big + R"(", ")" + big + R"(", "short"])",
        R"({")" + big + R"(" : "key, not lifted"})",
        R"({"escaped":")" + big + R"(\n"})",
        R"({"lookalike":"pellora-lifted-0", "big":")" + big + R"("})",
        R"(")" + big + R"(")",
    };
    for (const auto& text : texts) {
        auto lifted = parse_json_lifting_long_texts(std::string(text));
        ASSERT_TRUE(lifted) << text.substr(0, 40);
        EXPECT_TRUE(*lifted == json::parse(text)) << text.substr(0, 40);
    }

    const std::string bad[] = {
        R"({"a":")" + big + "\x01" + R"("})",  // a raw control character
        R"({"a":")" + big + R"("} trailing)",
        R"({"a":")" + big,
        R"(x")" + big + R"(")",
        "",
    };
    for (const auto& text : bad) EXPECT_FALSE(parse_json_lifting_long_texts(std::string(text))) << text.substr(0, 40);
}
