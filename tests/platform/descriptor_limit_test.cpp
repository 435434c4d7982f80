// The application runs with its descriptor limit raised, while programs it
// starts on a terminal get the limit it started with.
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/descriptor_limit.hpp"
#include "platform/processes/pty.hpp"

using namespace pellora::platform;

// Both limits are read back from the kernel, the application's with getrlimit and the child's with
// the shell's ulimit.
TEST(DescriptorLimit, RaisedForTheApplicationButNotForItsTerminalChildren) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Raising 512 to a hard limit of 512 would change nothing, and the last check couldn't tell
    // the two limits apart.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 512) GTEST_SKIP() << "hard limit too low to tell apart";
    // Only the soft limit drops; the hard one stays, which leaves room for the raise.
    limit.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    raise_descriptor_limit();
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, raised.rlim_max);

    auto pty = Pty::spawn({.program = "/bin/sh", .args = {"-c", "ulimit -n"}, .env = {"PATH=/usr/bin:/bin"}, .cwd = "/"});
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    std::string output;
    char buffer[256];
    for (;;) {
        auto got = (*pty)->read(buffer, sizeof buffer);
        if (!got || *got == 0) break;
        output.append(buffer, *got);
    }
    while (!(*pty)->try_wait()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The terminal ends the line with "\r\n", so the text is cut at whichever comes first:
    // "512\r\n" gives "512".
    EXPECT_EQ(output.substr(0, output.find_first_of("\r\n")), "512");
}
