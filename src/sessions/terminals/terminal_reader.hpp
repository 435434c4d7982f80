#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sessions/session_runtime.hpp"

namespace pellora::sessions {

class ScrollbackFile;
struct AgentRun;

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
// in `agent`. The watcher ends the run's family on a stop, and what the run
// left behind once its first process has ended, however it ended.
void start_terminal_threads(std::shared_ptr<LiveAgent> agent, std::string kind,
                            std::unique_ptr<ScrollbackFile> scrollback, std::shared_ptr<PtySink> sink,
                            std::shared_ptr<const AgentRun> run);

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

// Sends a piece of a terminal's output to the page as a session://pty event:
// the session, the agent, the offset of the bytes in the terminal's stream
// and the bytes (as the event's `data`).
void emit_pty_output(platform::EventSink& events, std::string_view session_id, std::string_view agent_id,
                     std::uint64_t offset, std::string_view bytes);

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

}  // namespace pellora::sessions
