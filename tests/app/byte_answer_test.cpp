// Byte answers: the value names the bytes, which the window's reserved path
// hands out once, only under the run's key, and drops when not fetched in time.
#include <thread>

#include <gtest/gtest.h>

#include "app/router/command_table.hpp"
#include "platform/byte_answers.hpp"
#include "platform/desktop/byte_answer_path.hpp"

namespace pellora {
namespace {

using namespace std::chrono_literals;

TEST(ByteAnswer, TheValueNamesBytesFetchedOnceUnderTheRunsKey) {
    // The length is passed because the bytes contain a NUL: 8 bytes before it, the NUL itself and
    // "tail" make 13, while the literal alone would end after 8.
    const std::string bytes("\x89PNG\r\n\x1a\n\0tail", 13);
    auto value = app::answer_bytes(bytes);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->size(), 1u);
    const std::string id = (*value)["__bytes"];
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(value->dump().find("PNG"), std::string::npos);

    const std::string key = "0123456789abcdef";
    using platform::desktop::take_byte_answer;
    // Each path gets one thing wrong: no key, another key, no slash between key and id, one
    // character too many, another prefix. A refused path must not use up the answer, since the
    // right one still has to get it below.
    for (const std::string& wrong : {"/__bytes/" + id, "/__bytes/fedcba9876543210/" + id, "/__bytes/" + key + id,
                                     "/__bytes/" + key + "/" + id + "x", "/__parcel/" + key + "/" + id})
        EXPECT_FALSE(take_byte_answer(wrong, key)) << wrong;
    EXPECT_EQ(take_byte_answer("/__bytes/" + key + "/" + id, key), bytes);
    EXPECT_FALSE(take_byte_answer("/__bytes/" + key + "/" + id, key));

    auto failed = app::answer_bytes(std::unexpected(core::command_error("not_found", "That file is gone.")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().json, R"({"code":"not_found","message":"That file is gone."})");
}

TEST(ByteAnswer, BytesNotFetchedInTimeAreDropped) {
    platform::ByteAnswers answers(200ms);
    // Kept first but asked for after 400 ms, twice its lifetime, while the other is taken at once
    // and shows that keeping works.
    std::string late = answers.keep("late");
    std::string soon = answers.keep("soon");
    EXPECT_EQ(answers.take(soon), "soon");
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(answers.take(late));
}

}  // namespace
}  // namespace pellora
