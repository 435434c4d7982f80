#pragma once

#include <atomic>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/shell_link.hpp"
#include "protocol/line_io.hpp"

namespace pellora::agent {

// The lines of a one-shot job (ask, draft) with the shell: the job's first
// line, credential requests, and the shell's cancel or the end of its
// input, after which the job stops asking.
class JobChannel {
public:
    JobChannel(int in, int out) : m_in(in), m_out(out), m_link(m_out) {}

    // The first line when it is an object whose "t" is `kind`.
    [[nodiscard]] std::optional<nlohmann::json> read_init(const char* kind);
    // Reads the shell's later lines on a thread of its own.
    void start_reading();

    void send(const nlohmann::json& line);
    [[nodiscard]] ShellLink& link() { return m_link; }
    [[nodiscard]] const std::atomic<bool>& stopped() const { return m_stopped; }

private:
    LineReader m_in;
    LineWriter m_out;
    ShellLink m_link;
    std::atomic<bool> m_stopped{false};
};

// A one-shot job's end by failure: {"t":"fatal", code, message}.
[[nodiscard]] nlohmann::json fatal_line(const std::string& code, const std::string& message);

}  // namespace pellora::agent
