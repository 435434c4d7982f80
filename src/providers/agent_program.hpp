#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/bounded_json.hpp"

namespace pellora::providers {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// `pellora-agent` beside our own executable when it is a runnable file.
// Development and test builds take PELLORA_AGENT_SIDECAR instead when it is
// set, so tests can run a scripted agent through a wrapper.
[[nodiscard]] std::optional<std::filesystem::path> find_agent_sidecar();

// HOME, PATH, TMPDIR, LANG, USER and SHELL, in that order, as far as our own
// environment sets them: all an agent process inherits from us.
[[nodiscard]] EnvPairs agent_env_allowlist();

// How one agent process ended.
struct ChildEnd {
    bool normal = false;  // exited rather than killed by a signal
    int code = 0;         // the exit code when `normal`
};

// What to start. The environment is the child's whole environment.
struct AgentSpawn {
    std::filesystem::path program;
    std::vector<std::string> args;
    EnvPairs env;
    std::optional<std::filesystem::path> cwd;
    bool pipe_stdin = true;
    bool pipe_stderr = true;  // else the null device
    // The leader of a session of its own: everything it starts that stays in
    // that session carries its pid as the session id, so it can be found
    // and ended with it. The caller must claim the child (ChildClaims).
    bool own_session = false;
};

// One agent process with its pipes. Writes to its standard input are whole
// lines under one lock, so lines of different threads never interleave; the
// process handle has a lock of its own. Destroying it closes our ends of the
// pipes but neither kills nor reaps the child: holders decide that.
class AgentChild {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<AgentChild>, std::string> spawn(const AgentSpawn& spawn);
    ~AgentChild();
    AgentChild(const AgentChild&) = delete;
    AgentChild& operator=(const AgentChild&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Our ends of the output pipes; -1 when not piped. The reader that owns
    // one closes it with close_stdout / close_stderr.
    [[nodiscard]] int stdout_fd() const { return m_stdout; }
    [[nodiscard]] int stderr_fd() const { return m_stderr; }
    void close_stdout();
    void close_stderr();

    // The value compactly, then a line feed, in one write. False once the
    // input is closed or the write fails.
    [[nodiscard]] bool write_line(const nlohmann::json& line);
    void close_stdin();

    // Sends SIGKILL unless the child has been reaped already.
    void kill();
    // Without waiting: the end once the child has ended (reaped then).
    [[nodiscard]] std::optional<ChildEnd> try_wait();
    // Waits for the end; a failing wait counts as an abnormal end.
    ChildEnd wait();

private:
    AgentChild(pid_t pid, int in, int out, int err) : m_pid(pid), m_stdin(in), m_stdout(out), m_stderr(err) {}

    pid_t m_pid;
    std::mutex m_stdin_lock;
    int m_stdin;
    int m_stdout;
    int m_stderr;
    std::mutex m_child_lock;
    std::optional<ChildEnd> m_end;
};

// Reads a stream line by line through a buffer of the given size. A line
// longer than `max_line` is read through without being kept and skipped:
// one hostile line must cost neither the memory nor the lines after it.
class RawLineReader {
public:
    RawLineReader(int fd, std::size_t buffer_size, std::size_t max_line = core::max_json_bytes);
    // The next line without its line feed (nor a carriage return before
    // it); none at the end of the stream or on a read error.
    [[nodiscard]] std::optional<std::string> next();
    // How many lines were skipped for their length so far.
    [[nodiscard]] std::size_t skipped_long_lines() const { return m_skipped; }
    [[nodiscard]] std::size_t max_line() const { return m_max_line; }

private:
    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_max_line;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    std::size_t m_skipped = 0;
    bool m_done = false;
};

// The next line that is a JSON object; lines that are not JSON, hold
// another kind of value or are too long are skipped (the first line skipped
// for its length is told on our error output). None at the end of the stream.
// `written`, when given, receives the line's text.
[[nodiscard]] std::optional<nlohmann::json> read_json_line(RawLineReader& reader, std::string* written = nullptr);

// Echoes an agent's error output to ours, one "pellora-agent[{label}]: {line}"
// each, until the stream ends. A line that is not UTF-8 is echoed with its bad
// bytes replaced and reading goes on: stopping there would leave the agent
// blocked on a full pipe or killed by a broken one. `mask` may hide secrets.
void echo_agent_errors(int fd, std::string_view label, const std::function<std::string(std::string)>& mask = {});

// The "t" member as text; empty when missing or not text.
[[nodiscard]] std::string line_kind(const nlohmann::json& line);

}  // namespace pellora::providers
