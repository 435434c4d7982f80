/*
 * Covers reading a JSON array as a list of strings, whole or item by item, and building an object
 * from a map. One item of another type makes the whole list absent, not shorter.
 */
#include <gtest/gtest.h>

#include "core/json_helpers.hpp"

using namespace pellora::core;
using nlohmann::json;

TEST(JsonStringList, CountsOnlyArraysOfTexts) {
    EXPECT_EQ(json_string_list(json::parse(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(json_string_list(json::array()), std::vector<std::string>{});
    EXPECT_EQ(json_string_list(json::parse(R"(["a",1])")), std::nullopt);
    EXPECT_EQ(json_string_list(json::parse(R"([null])")), std::nullopt);
    EXPECT_EQ(json_string_list(json::parse(R"("a")")), std::nullopt);
}

TEST(JsonStringList, WalkStopsAtTheFirstNonText) {
    json value = json::parse(R"(["a",2,"c"])");
    auto it = value.cbegin();
    bool failed = false;
    EXPECT_EQ(next_json_string_item(it, value.cend(), failed), "a");
    EXPECT_EQ(next_json_string_item(it, value.cend(), failed), std::nullopt);
    // The end of the array and a bad item both give nullopt; this flag tells them apart.
    EXPECT_TRUE(failed);
    EXPECT_EQ(next_json_string_item(it, value.cend(), failed), std::nullopt);
}

TEST(JsonObjectFromMap, KeysInByteOrder) {
    std::map<std::string, int> map{{"b", 2}, {"B", 1}, {"a", 3}};
    // "B" is byte 66 and "a" is 97, so capitals come first.
    EXPECT_EQ(json_object_from_map(map).dump(), R"({"B":1,"a":3,"b":2})");
}
