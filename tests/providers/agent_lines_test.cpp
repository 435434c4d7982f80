// An agent's output read line by line: a line past the limit is skipped
// without being kept, and the lines after it still arrive.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "providers/agent_program.hpp"

namespace pellora::providers {
namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    int fds[2] = {-1, -1};
};

// The bytes on a pipe written by a thread of their own (they may be more
// than the pipe holds), read back with the given line limit.
class PipedLines {
public:
    PipedLines(std::string bytes, std::size_t max_line) : reader(m_pipe.fds[0], 4096, max_line) {
        m_writer = std::thread([fd = m_pipe.fds[1], bytes = std::move(bytes)] {
            for (std::size_t done = 0; done < bytes.size();) {
                ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    ~PipedLines() {
        m_writer.join();
        ::close(m_pipe.fds[0]);
    }

    std::vector<std::string> all() {
        std::vector<std::string> lines;
        while (auto line = reader.next()) lines.push_back(*line);
        return lines;
    }

private:
    Pipe m_pipe;
    std::thread m_writer;

public:
    RawLineReader reader;
};

TEST(AgentLines, ALineOverTheLimitIsSkippedAndTheNextOnesArrive) {
    const std::string long_line(100'000, 'x');
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
        std::size_t skipped;
    };
    const Case cases[] = {
        {"a\n" + long_line + "\nb\r\nc", {"a", "b", "c"}, 1},
        {long_line + "\n" + long_line + "\nlast\n", {"last"}, 2},
        {"a\n" + long_line, {"a"}, 1},
        {"a\n" + std::string(1000, 'y') + "\n", {"a", std::string(1000, 'y')}, 0},
    };
    for (const auto& c : cases) {
        PipedLines piped(c.bytes, 1000);
        EXPECT_EQ(piped.all(), c.lines) << c.bytes.substr(0, 20);
        EXPECT_EQ(piped.reader.skipped_long_lines(), c.skipped) << c.bytes.substr(0, 20);
    }
}

TEST(AgentLines, TheNextRequestAfterAnOverlongLineIsRead) {
    std::string bytes = "{\"t\":\"req\",\"id\":\"r1\"}\n{\"t\":\"ev\",\"text\":\"" + std::string(50'000, 'z') +
                        "\"}\n{\"t\":\"req\",\"id\":\"r2\"}\n";
    PipedLines piped(bytes, 4096);
    std::vector<std::string> ids;
    while (auto line = read_json_line(piped.reader)) ids.push_back((*line)["id"].get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(piped.reader.skipped_long_lines(), 1u);
}

}  // namespace
}  // namespace pellora::providers
