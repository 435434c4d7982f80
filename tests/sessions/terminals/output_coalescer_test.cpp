/*
 * Feeds pieces of a byte stream into an OutputCoalescer and checks what reaches its callback:
 * adjoining pieces joined, each delivery carrying the offset of its first byte, and no byte lost.
 * Recorder's callback stores each delivery under a mutex. The tests read the list without that
 * mutex only once the coalescer's scope has closed.
 */
#include "sessions/terminals/output_coalescer.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace pellora::sessions {
namespace {

using namespace std::chrono_literals;

struct Delivery {
    std::uint64_t offset;
    std::string bytes;
};

struct Recorder {
    std::mutex lock;
    std::vector<Delivery> got;
    OutputCoalescer::Deliver deliver() {
        return [this](std::uint64_t offset, std::string_view bytes) {
            std::lock_guard guard(lock);
            // The bytes come as a view, so they are copied to stay readable after the call.
            got.push_back({offset, std::string(bytes)});
        };
    }
};

TEST(OutputCoalescer, MergesWaitingPiecesInOrderWithTheOffsetOfTheirFirstByte) {
    Recorder recorder;
    std::string sent;
    {
        // A long frame: everything pushed after the first delivery waits for the next.
        OutputCoalescer output(recorder.deliver(), 200ms);
        for (int i = 0; i < 300; ++i) {
            std::string piece = "piece " + std::to_string(i) + "\n";
            output.push(sent.size(), piece);
            sent += piece;
        }
        output.flush();
        // Declared after the coalescer and so released before it ends; a last delivery needs this
        // same mutex.
        std::lock_guard guard(recorder.lock);
        ASSERT_FALSE(recorder.got.empty());
        EXPECT_LT(recorder.got.size(), 10u);
    }
    std::string joined;
    for (const auto& delivery : recorder.got) {
        EXPECT_EQ(delivery.offset, joined.size());
        joined += delivery.bytes;
    }
    EXPECT_EQ(joined, sent);
}

TEST(OutputCoalescer, KeepsPiecesThatDoNotFollowEachOtherApartAndDeliversWhatWaitsWhenItEnds) {
    Recorder recorder;
    {
        OutputCoalescer output(recorder.deliver(), 200ms);
        output.push(0, "abc");
        output.push(3, "def");
        // "abcdef" ends at 6, so offset 0 starts a new run; that run is 7 bytes long, so "!" at 7
        // continues it.
        output.push(0, "new run");
        output.push(7, "!");
        output.push(100, "");
    }
    std::vector<std::string> got;
    for (const auto& delivery : recorder.got) got.push_back(std::to_string(delivery.offset) + ":" + delivery.bytes);
    // The first piece may go alone before the rest arrives.
    const std::vector<std::string> merged{"0:abcdef", "0:new run!"};
    const std::vector<std::string> first_alone{"0:abc", "3:def", "0:new run!"};
    EXPECT_TRUE(got == merged || got == first_alone) << ::testing::PrintToString(got);
}

}  // namespace
}  // namespace pellora::sessions
