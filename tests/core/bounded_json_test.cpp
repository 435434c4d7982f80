#include "core/bounded_json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pellora::core {
namespace {

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `levels` arrays inside the member "deep" of an object: the object is one level more.
std::string deep_member(std::size_t levels) {
    return R"({"first":1,"deep":)" + nested_arrays(levels) + R"(,"after":2})";
}

TEST(BoundedJson, ReadsUpToTheLimitAndRefusesTheLevelBeyondNamingTheMember) {
    struct Case {
        std::string text;
        bool read;
        JsonReadFailure::Kind kind;
        std::string key;
    };
    const Case cases[] = {
        {nested_arrays(max_json_depth), true, {}, ""},
        {nested_arrays(max_json_depth + 1), false, JsonReadFailure::Kind::TooDeep, ""},
        {deep_member(max_json_depth - 1), true, {}, ""},
        {deep_member(max_json_depth), false, JsonReadFailure::Kind::TooDeep, "deep"},
        // A million levels cost no more than the first ones: the read stops there.
        {deep_member(1'000'000), false, JsonReadFailure::Kind::TooDeep, "deep"},
        {R"({"a":{"b":[1,2,{"c":null}]},"d":"x"})", true, {}, ""},
        {R"({"a":[1,}})", false, JsonReadFailure::Kind::NotJson, "a"},
        {R"({"a":1} {"b":2})", false, JsonReadFailure::Kind::NotJson, ""},
        {"", false, JsonReadFailure::Kind::NotJson, ""},
    };
    for (const auto& c : cases) {
        auto read = parse_bounded_json(c.text);
        std::string shown = c.text.substr(0, 60);
        ASSERT_EQ(read.has_value(), c.read) << shown;
        if (c.read) {
            EXPECT_EQ(*read, nlohmann::json::parse(c.text)) << shown;
            continue;
        }
        EXPECT_EQ(read.error().kind, c.kind) << shown;
        EXPECT_EQ(read.error().key, c.key) << shown;
        if (c.kind == JsonReadFailure::Kind::TooDeep)
            EXPECT_EQ(read.error().reason, "nested deeper than 128 levels") << shown;
        else
            EXPECT_FALSE(read.error().reason.empty()) << shown;
    }
}

}  // namespace
}  // namespace pellora::core
