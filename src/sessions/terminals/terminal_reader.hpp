#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/session_runtime.hpp"

namespace pellora::sessions {

class ScrollbackFile;

// The most output a terminal keeps in memory, and the most an attach answers.
inline constexpr std::size_t kept_output_limit = 1024 * 1024;

// How a run ended, before it is given a time.
struct ExitReport {
    std::optional<std::uint32_t> code;
    bool success = false;
    bool by_app = false;
};

// Where the reader and the watcher report a run: its output with the stream
// offset before it, its first output, its end.
class PtySink {
public:
    virtual ~PtySink() = default;
    virtual void output(std::uint64_t offset, std::string_view bytes) = 0;
    virtual void first_output() = 0;
    virtual void exited(const ExitReport& report) = 0;
};

// The sink of a terminal agent of an open session: session://pty events, the
// agent's state events and its exit in session.json. Does nothing once the
// session is gone.
[[nodiscard]] std::shared_ptr<PtySink> terminal_pty_sink(std::weak_ptr<OpenSession> session, std::string agent_id,
                                                         std::string token);

// Starts the output reader and the child watcher of a run whose pty is set
// in `agent`. `stop_marker` is the NAME=VALUE entry every process of this run
// inherits, by which a stop also finds the processes that left its tree.
void start_terminal_threads(std::shared_ptr<LiveAgent> agent, std::string kind,
                            std::unique_ptr<ScrollbackFile> scrollback, std::shared_ptr<PtySink> sink,
                            std::string stop_marker);

// Notes whether a piece of output switched bracketed paste on or off.
void update_bracketed_paste(LiveAgent& agent, std::string_view piece);

// Adds a piece to the kept output and the count; answers the piece's offset
// and whether output had been seen before.
struct Appended {
    std::uint64_t offset;
    bool seen_before;
};
[[nodiscard]] Appended append_output(LiveAgent& agent, std::string_view piece);

// Text without terminal escape sequences (CSI, OSC and two-character ones).
[[nodiscard]] std::string strip_terminal_escapes(std::string_view text);

// Standard base64 with "=" padding, as terminal output travels to the page.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

// UTF-8 text with every invalid byte replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// Watches a claude command line's output for the folder-trust question and
// answers the bytes that accept it, once.
class TrustWatch {
public:
    [[nodiscard]] std::optional<std::string> feed(std::string_view piece);

private:
    std::string m_text;
};

// Ends the run's process, its group and descendants, and every process that
// still carries the run's marker in its environment (programs that left the
// tree with setsid or a double fork).
void stop_agent_family(pid_t pid, const std::function<bool()>& still_ours, std::string_view marker);

// The processes of this user whose environment holds the NAME=VALUE entry.
[[nodiscard]] std::vector<pid_t> processes_with_env_entry(std::string_view entry);

}  // namespace pellora::sessions
