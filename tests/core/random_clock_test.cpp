/*
 * Checks the length, alphabet and variety of random hex text, and that the millisecond clock
 * agrees with the system clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/clock.hpp"
#include "core/random.hpp"

using namespace pellora::core;

TEST(RandomHex, GivesTwoLowerHexDigitsPerByte) {
    EXPECT_EQ(random_hex(0), "");
    for (std::size_t bytes : {1u, 6u, 24u, 256u, 300u}) {  // 300 needs two requests
        std::string hex = random_hex(bytes);
        ASSERT_EQ(hex.size(), bytes * 2);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
}

TEST(RandomHex, DoesNotRepeat) {
    std::set<std::string> seen;
    // Six bytes are 48 bits, so a chance repeat among 1000 draws is about two in a billion.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(random_hex(6)).second);
}

TEST(NowMillis, FollowsTheWallClock) {
    auto system = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto ours = static_cast<long long>(now_millis());
    // The clocks are read one after the other, so a second of difference is allowed.
    EXPECT_LE(std::llabs(ours - system), 1000);
}
