/*
 * Compares the two ways of sending a batch of events to the page: as text alone, with bytes in
 * base64, and as text plus one separate block of bytes. The same mixed batch goes through both, is
 * parsed back and is compared event by event, so a difference in order, fields or bytes shows up.
 */
#include "platform/desktop/page_batch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace pellora::platform::desktop {
namespace {

std::string every_byte() {
    std::string bytes;
    // The counter is an int because a char could never reach 256. The result includes NUL, quotes
    // and bytes that aren't valid UTF-8.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// Events as the host writes them: plain ones, and ones whose entry stops
// where their bytes go.
std::vector<PageEvent> mixed_batch() {
    // An empty string is not the same as no bytes: the third entry is still left open after
    // "data": and needs a value, while the second is already complete.
    return {
        {"session://pty", R"(["session://pty",{"at":0,"data":)", every_byte()},
        {"chat", R"(["chat",{"text":"it's \"x\""}])", std::nullopt},
        {"session://pty", R"(["session://pty",{"at":256,"data":)", std::string()},
        {"session://pty", R"(["session://pty",{"at":256,"data":)", std::string("\r\nline 1\r\n")},
    };
}

std::string decoded(const std::string& base64) {
    std::string bytes(base64.size(), '\0');
    std::size_t length = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(),
                                base64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}

// Both ways a batch travels give the page the same events with the same
// bytes, in order; only how the bytes are written differs.
TEST(PageBatch, BothFormsCarryTheSameEventsAndBytes) {
    const auto events = mixed_batch();

    const auto as_text = nlohmann::json::parse(batch_text(events));
    const auto with_bytes = batch_with_bytes(events);
    // copy_batch_bytes is given no size, so the buffer must first have the length that
    // batch_with_bytes reported.
    std::string all_bytes(with_bytes.bytes, '\0');
    copy_batch_bytes(events, all_bytes.data());
    const auto as_message = nlohmann::json::parse(with_bytes.text);
    ASSERT_EQ(as_text.size(), events.size());
    ASSERT_EQ(as_message.size(), events.size());
    // 256 from the first event, none from the empty one, and 10 from the last: two line ends of 2
    // around 6 characters.
    EXPECT_EQ(with_bytes.bytes, 256u + 10u);

    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(as_text[i][0], events[i].event);
        EXPECT_EQ(as_message[i][0], events[i].event);
        if (!events[i].bytes) {
            EXPECT_EQ(as_text[i], as_message[i]);
            EXPECT_EQ(as_text[i].size(), 2u);
            continue;
        }
        EXPECT_EQ(decoded(as_text[i][1]["data"]), *events[i].bytes);
        EXPECT_TRUE(as_message[i][1]["data"].is_null());
        // A third element gives start and length within the shared block, and "data" stays null.
        // For the empty event the length is 0.
        const auto start = as_message[i][2][0].get<std::size_t>();
        const auto length = as_message[i][2][1].get<std::size_t>();
        EXPECT_EQ(all_bytes.substr(start, length), *events[i].bytes);
        auto rest = as_message[i][1];
        rest.erase("data");
        auto same = as_text[i][1];
        same.erase("data");
        EXPECT_EQ(rest, same);
    }
}

TEST(PageBatch, AnEmptyBatchIsAnEmptyList) {
    EXPECT_EQ(batch_text({}), "[]");
    EXPECT_EQ(batch_with_bytes({}).text, "[]");
}

}  // namespace
}  // namespace pellora::platform::desktop
