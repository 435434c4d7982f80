#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace pellora::providers {

// Reads a child's output line by line through a buffer of its own. The
// descriptor stays owned by the caller.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t buffer_size = 8192);

    // The next line without its "\n" or "\r\n"; none at the end of the
    // stream; an error text on a read error or when the line is not UTF-8
    // (its bytes are dropped).
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_trimmed_line();

private:
    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};

}  // namespace pellora::providers
