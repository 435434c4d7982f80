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

TEST(BoundedJson, RefusesATextLongerThanTheLimitUnread) {
    std::string text = "[\"" + std::string(max_json_bytes, 'x') + "\"]";
    auto read = parse_bounded_json(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, JsonReadFailure::Kind::TooLarge);
}

// Stored records refuse a repeated key, except in the free maps the reader
// names by their path; the path is kept however deep the document goes.
TEST(BoundedJson, StoredRecordsRefuseRepeatedKeysOutsideTheMapsTheyAllow) {
    auto roles_map = [](const std::vector<JsonStep>& path) {
        return path.size() == 2 && !path[0].in_array && path[0].key == "list" && path[1].in_array && path[1].index == 1;
    };
    struct Case {
        std::string text;
        bool read;
        JsonReadFailure::Kind kind;
    };
    const Case cases[] = {
        {R"({"a":1,"b":{"a":2}})", true, {}},
        {R"({"a":1,"a":2})", false, JsonReadFailure::Kind::RepeatedKey},
        {R"({"list":[{"x":1},{"x":1,"x":2}]})", true, {}},
        {R"({"list":[{"x":1,"x":2},{"x":1}]})", false, JsonReadFailure::Kind::RepeatedKey},
        {R"({"list":[[],{"y":[1,{"z":1,"z":2}]}]})", false, JsonReadFailure::Kind::RepeatedKey},
        {R"({"other":[{},{"x":1,"x":2}]})", false, JsonReadFailure::Kind::RepeatedKey},
        // Hundreds of thousands of levels are refused at the limit, not
        // walked with a copy of the path per level.
        {R"({"list":)" + nested_arrays(300'000) + "}", false, JsonReadFailure::Kind::TooDeep},
        {R"({"a":1,)", false, JsonReadFailure::Kind::NotJson},
    };
    for (const auto& c : cases) {
        auto read = parse_bounded_json_refusing_duplicates(c.text, roles_map);
        std::string shown = c.text.substr(0, 60);
        ASSERT_EQ(read.has_value(), c.read) << shown;
        if (c.read) EXPECT_EQ(*read, nlohmann::json::parse(c.text)) << shown;
        else EXPECT_EQ(read.error().kind, c.kind) << shown;
    }
}

}  // namespace
}  // namespace pellora::core
