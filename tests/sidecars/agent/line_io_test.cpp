// Lines written in parts reach the reader as the one line they make, however
// big, and the lines of several threads never mix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "protocol/line_io.hpp"

namespace pellora::agent {
namespace {

TEST(LineWriter, PartsMakeOneWholeLineAndThreadsNeverMixTheirs) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Far more than a pipe holds at once: the writes are taken in pieces.
    const std::string big(3 << 20, 'x');
    std::vector<std::string> got;
    std::thread reader([&] {
        LineReader lines(fds[0]);
        while (auto line = lines.next()) got.push_back(std::move(*line));
    });
    {
        LineWriter out(fds[1]);
        std::thread other([&] {
            for (int i = 0; i < 50; ++i) ASSERT_TRUE(out.write_line({"{\"n\":", std::to_string(i), "}"}));
        });
        ASSERT_TRUE(out.write_line({"[", big, "", "]"}));
        ASSERT_TRUE(out.write_line("plain"));
        ASSERT_TRUE(out.write_line({}));
        other.join();
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);

    ASSERT_EQ(got.size(), 53u);
    int numbered = 0;
    std::vector<std::string> own;
    for (const auto& line : got) {
        if (line == "{\"n\":" + std::to_string(numbered) + "}") ++numbered;
        else own.push_back(line);
    }
    EXPECT_EQ(numbered, 50);
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[0], "[" + big + "]");
    EXPECT_EQ(own[1], "plain");
    EXPECT_EQ(own[2], "");
}

}  // namespace
}  // namespace pellora::agent
