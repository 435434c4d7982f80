#include "platform/desktop/shared_bytes.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace pellora::platform::desktop {
namespace {

// What the web process can do with the descriptor it is given: read what
// the app wrote, and nothing else. A shrunk memory would make the app's next
// write fault and end it.
TEST(SharedBytes, TheWebProcessCanOnlyReadWhatTheAppWrote) {
    auto shared = SharedBytes::create(64 * 1024);
    ASSERT_TRUE(shared) << shared.error();
    std::memcpy(shared->data(), "hello", 5);
    const int fd = ::dup(shared->descriptor());
    ASSERT_GE(fd, 0);

    void* readable = ::mmap(nullptr, shared->capacity(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(readable, MAP_FAILED);
    EXPECT_EQ(std::memcmp(readable, "hello", 5), 0);
    std::memcpy(shared->data(), "again", 5);
    EXPECT_EQ(std::memcmp(readable, "again", 5), 0);
    ::munmap(readable, shared->capacity());

    errno = 0;
    EXPECT_EQ(::mmap(nullptr, shared->capacity(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(::ftruncate(fd, 0), 0);
    EXPECT_NE(::ftruncate(fd, 2 * 64 * 1024), 0);
    EXPECT_NE(::write(fd, "x", 1), 1);
    ::close(fd);
}

}  // namespace
}  // namespace pellora::platform::desktop
