/*
 * Checks how channel records are keyed, saved, loaded, marked refused and forgotten. Each store
 * test builds its own ChannelWorld and passes its state to the free functions, so records, marks
 * and the API origin are shared within a test and calls there depend on order. Refusal marks live
 * in a JSON file beside the store, and a load combines the saved record with its mark. Failures
 * come back as errors with a code and message.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "channel_fixture.hpp"
#include "channels/channel_store.hpp"

using namespace pellora::channels;
using pellora::testing::ChannelWorld;
using pellora::testing::connection;

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    // The empty braces are the end-of-stream iterator. Whitespace is kept, so callers can compare
    // exact bytes; a file that can't be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(ChannelStore, KeysNameOriginKindUserAndId) {
    ChannelWorld world("http://127.0.0.1:4000");
    EXPECT_EQ(*channel_key(*world.state, "u1", ChannelKind::Connection, "c1"), "http://127.0.0.1:4000|connection|u1|c1");
    // The bar separates the key's four parts, so an id containing one would yield a fifth.
    EXPECT_EQ(channel_key(*world.state, "u|1", ChannelKind::Connection, "c1").error().message, "Not a user id.");
    EXPECT_EQ(channel_key(*world.state, "u1", ChannelKind::Destination, "").error().message, "Not a destination id.");
    world.state->api_base = "ftp://host";
    EXPECT_EQ(channel_key(*world.state, "u1", ChannelKind::Connection, "c1").error().message,
              "The API origin must be http(s).");
}

TEST(ChannelStore, RecordsUpTo2048BytesAreSavedLargerOnesLeaveTheOldItem) {
    ChannelWorld world("http://127.0.0.1:4000");
    auto record = connection("facebook", "A", std::nullopt, std::nullopt, 1);
    const std::size_t base = serialize_connection(record).size();
    // The record already holds a one-byte token, hence the 1: base - 1 + (1 + 2048 - base) = 2048.
    // One more "A" below makes 2049, which is refused.
    record.access_token = std::string(1 + max_record_bytes - base, 'A');
    ASSERT_EQ(serialize_connection(record).size(), 2048u);
    ASSERT_TRUE(save_connection(*world.state, "u1", "c1", record));

    auto larger = record;
    larger.access_token += "A";
    auto refused = save_connection(*world.state, "u1", "c1", larger);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "channel_store_value_too_large");
    EXPECT_EQ(load_connection(*world.state, "u1", "c1")->record, record);
}

TEST(ChannelStore, ARefusedMarkRefusesOneGenerationUntilSavedAgain) {
    ChannelWorld world("http://127.0.0.1:4000");
    world.put_connection("c1", connection("facebook", "A", "R", std::nullopt, 100));
    world.put_connection("c2", connection("facebook", "B", "R", std::nullopt, 200));

    mark_refused(*world.state, "u1", "c1", 100);
    mark_refused(*world.state, "u1", "c2", 999);  // another generation: no effect
    EXPECT_EQ(load_connection(*world.state, "u1", "c1")->state, Found::Refused);
    EXPECT_EQ(load_connection(*world.state, "u1", "c2")->state, Found::Yes);
    // The mark for c2 is stored even though 999 doesn't match its 200; the generations are
    // compared on loading, not on marking.
    EXPECT_EQ(read_all(world.state->refused_path),
              R"({"entries":{"http://127.0.0.1:4000|connection|u1|c1":100,"http://127.0.0.1:4000|connection|u1|c2":999},"v":1})");

    world.put_connection("c1", connection("facebook", "A2", "R", std::nullopt, 101));
    EXPECT_EQ(load_connection(*world.state, "u1", "c1")->state, Found::Yes);
    ASSERT_TRUE(forget_channel(*world.state, "u1", ChannelKind::Connection, "c2"));
    EXPECT_FALSE(std::filesystem::exists(world.state->refused_path));  // the last mark took the file with it
}

TEST(ChannelStore, MalformedMarksFilesHoldNoMarks) {
    pellora::testing::TempDir dir;
    auto path = dir.path() / "channels-refused.json";
    for (const char* text : {R"({"entries":{"k":1},"v":"1"})", R"({"entries":{"k":-1},"v":1})",
                             R"({"entries":{"k":1.5},"v":1})", R"({"entries":[],"v":1})", "[]", "not json"}) {
        // The temporary stream truncates the file and closes it at the end of the statement, so
        // the read below sees the complete new text.
        std::ofstream(path) << text;
        EXPECT_TRUE(read_refused_marks_file(path).empty()) << text;
    }
    std::ofstream(path) << R"({"v":1,"entries":{"k":7}})";
    EXPECT_EQ(read_refused_marks_file(path).at("k"), 7u);
}

TEST(ChannelStore, AFailingStoreIsAnErrorWithItsOwnWords) {
    ChannelWorld world("http://127.0.0.1:4000");
    // 300 characters go in and 160 come out in the message below: the store's own words are cut.
    world.store->fail_with(std::string(300, 'x'));
    auto lookup = load_connection(*world.state, "u1", "c1");
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().code, "channel_store_unavailable");
    EXPECT_EQ(lookup.error().message, "Couldn’t read this computer’s credential store (" + std::string(160, 'x') + ").");
    EXPECT_EQ(forget_channel(*world.state, "u1", ChannelKind::Destination, "d1").error().code, "channel_store_unavailable");
}
