/*
 * Turns the bytes of a descriptor into lines: read() fills the buffer, m_start and m_end bound the
 * part not yet handed out, and whatever lies behind a newline waits there for the next call.
 */
#include "providers/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.hpp"

namespace pellora::providers {

LineReader::LineReader(int fd, std::size_t buffer_size) : m_fd(fd), m_buffer(buffer_size) {}

std::expected<std::optional<std::string>, std::string> LineReader::read_trimmed_line() {
    std::string line;
    bool got_any = false;
    while (true) {
        if (m_start == m_end) {
            ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
            // End of the stream: a last line without a newline is still returned, and got_any
            // stays false only when nothing was left.
            if (got == 0) break;
            m_start = 0;
            m_end = static_cast<std::size_t>(got);
        }
        got_any = true;
        auto begin = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start);
        auto end = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_end);
        auto newline = std::find(begin, end, '\n');
        bool complete = newline != end;
        line.append(begin, complete ? newline + 1 : end);
        // With "ab\ncd" buffered, this leaves m_start at 3, so the next call starts at "cd".
        m_start = static_cast<std::size_t>((complete ? newline + 1 : end) - m_buffer.begin());
        if (complete) break;
    }
    if (!got_any) return std::optional<std::string>();
    if (!core::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (line.ends_with('\n')) {
        line.pop_back();
        if (line.ends_with('\r')) line.pop_back();
    }
    return std::optional<std::string>(std::move(line));
}

}  // namespace pellora::providers
