#include "protocol/line_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace pellora::agent {

bool LineWriter::write_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::lock_guard guard(m_lock);
    std::size_t done = 0;
    while (done < whole.size()) {
        ssize_t n = ::write(m_fd, whole.data() + done, whole.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> LineReader::next() {
    for (;;) {
        auto end = m_buffer.find('\n', m_scanned);
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            m_scanned = 0;
            return line;
        }
        m_scanned = m_buffer.size();
        if (m_ended) {
            if (m_buffer.empty()) return std::nullopt;
            std::string last = std::move(m_buffer);
            m_buffer.clear();
            m_scanned = 0;
            return last;
        }
        char chunk[256 * 1024];
        ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_ended = true;
            continue;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace pellora::agent
