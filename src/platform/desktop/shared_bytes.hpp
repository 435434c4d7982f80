#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace pellora::platform::desktop {

// Memory the app shares with its web process for the bytes of the batches
// it sends the page: written here, read there by the app's extension, so
// that a batch's bytes (a busy terminal's frame, hundreds of kilobytes)
// don't travel inside the message, which WebKit maps and copies anew for
// each one. The web process gets its descriptor sealed: it can neither
// write into the memory nor shrink it under the app.
class SharedBytes {
public:
    [[nodiscard]] static std::expected<SharedBytes, std::string> create(std::size_t capacity);

    SharedBytes(SharedBytes&& other) noexcept;
    SharedBytes& operator=(SharedBytes&& other) noexcept;
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;
    ~SharedBytes();

    [[nodiscard]] std::size_t capacity() const { return m_capacity; }
    [[nodiscard]] char* data() const { return m_data; }
    // Borrowed: the web process gets a duplicate.
    [[nodiscard]] int descriptor() const { return m_fd; }

private:
    SharedBytes(int fd, char* data, std::size_t capacity) : m_fd(fd), m_data(data), m_capacity(capacity) {}
    void release();

    int m_fd = -1;
    char* m_data = nullptr;
    std::size_t m_capacity = 0;
};

}  // namespace pellora::platform::desktop
