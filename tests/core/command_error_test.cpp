/*
 * Compares the dumped error with exact text, which fixes the order of code and message as well as
 * the escaping, then parses that text back. It also changes the caller's string after building an
 * error to show that the error holds its own message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"

using pellora::core::command_error;
using pellora::core::serialize_command_error;

TEST(CommandError, SerialisesCodeThenMessage) {
    struct Case {
        const char* message;
        const char* json;
    } cases[] = {
        {"This session isn't open.", R"({"code":"not_open","message":"This session isn't open."})"},
        {"", R"({"code":"not_open","message":""})"},
        {"Say \"hi\"\nthen don\u2019t", "{\"code\":\"not_open\",\"message\":\"Say \\\"hi\\\"\\nthen don\u2019t\"}"},
    };
    for (const auto& c : cases) {
        auto value = serialize_command_error(command_error("not_open", c.message));
        // Quotes and the newline must come out escaped, while the curly apostrophe stays as plain
        // UTF-8.
        EXPECT_EQ(value.dump(), c.json);
        // What the page parses back is the message exactly as given.
        EXPECT_EQ(nlohmann::json::parse(value.dump())["message"], c.message);
    }
}

TEST(CommandError, CopiesTheMessage) {
    std::string message = "original";
    auto error = command_error("io", message);
    // An error that only pointed at the caller's string would now show the new text.
    message = "changed";
    EXPECT_EQ(error.message, "original");
}
