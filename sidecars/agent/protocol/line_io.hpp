#pragma once

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::agent {

// Writes whole lines to a descriptor. One write per line under a lock, so
// lines from different threads never interleave on the shell's side.
class LineWriter {
public:
    explicit LineWriter(int fd) : m_fd(fd) {}
    // False once the descriptor can't take bytes any more (the shell closed
    // its end); the line is then lost, as nobody reads it.
    bool write_line(std::string_view line) { return write_line({line}); }
    // One line written in parts, none of them copied: a line of a whole
    // conversation is mostly one part that is big already.
    bool write_line(std::initializer_list<std::string_view> parts);

private:
    int m_fd;
    std::mutex m_lock;
};

// Reads lines of any length from a descriptor, without their line feed.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    // The next line, or nothing at the end of the stream or on a read error.
    // A last line without its line feed is still a line.
    std::optional<std::string> next();

private:
    int m_fd;
    std::string m_buffer;
    std::size_t m_scanned = 0;
    bool m_ended = false;
};

}  // namespace pellora::agent
