/*
 * Moves whole lines over raw descriptors, coping with system calls that transfer less than a line.
 * The writer gathers a line's parts into one writev and keeps its lock until the last byte is out.
 * The reader collects chunks in a buffer that outlives each call, so lines that arrive together
 * are handed out one by one.
 */
#include "protocol/line_io.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pellora::agent {

bool LineWriter::write_line(std::initializer_list<std::string_view> parts) {
    static const char line_feed = '\n';
    std::vector<iovec> pieces;
    pieces.reserve(parts.size() + 1);
    for (std::string_view part : parts)
        if (!part.empty()) pieces.push_back({const_cast<char*>(part.data()), part.size()});
    pieces.push_back({const_cast<char*>(&line_feed), 1});
    std::lock_guard guard(m_lock);
    std::size_t first = 0;  // the first piece not wholly written
    while (first < pieces.size()) {
        ssize_t n = ::writev(m_fd, pieces.data() + first, static_cast<int>(pieces.size() - first));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Steps over the pieces that went out whole and trims the one cut short: with pieces of 5,
        // 10 and 1 bytes, a write of 8 leaves 7 bytes of the second.
        auto written = static_cast<std::size_t>(n);
        while (first < pieces.size() && written >= pieces[first].iov_len) written -= pieces[first++].iov_len;
        if (written > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + written;
            pieces[first].iov_len -= written;
        }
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
        // Marks the bytes already searched, so a long line isn't scanned again with each chunk.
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
            // The next turn still hands out an unfinished last line.
            m_ended = true;
            continue;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace pellora::agent
