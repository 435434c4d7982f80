#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/line_io.hpp"

namespace pellora::agent {

// The login run's lines with the shell: what it writes, the credential
// requests it makes, and the shell's cancel (or the end of its input), which
// every wait of the run gives way to.
class LoginChannel {
public:
    LoginChannel(int in, int out) : m_in(in), m_out(out) {}

    // The first line, which must be an init_login; nothing otherwise.
    [[nodiscard]] std::optional<nlohmann::json> read_init();
    // Starts reading the shell's later lines on a thread of its own.
    void start_reading();

    void send(const nlohmann::json& line);
    void login(std::string_view kind, nlohmann::json fields = nlohmann::json::object());

    // A credential request and its answer's result; the error's message
    // when it failed, "cancelled" when the run was cancelled meanwhile.
    [[nodiscard]] std::expected<nlohmann::json, std::string> request(std::string_view op, nlohmann::json payload);

    // Waits up to `limit`; false once the run is cancelled.
    [[nodiscard]] bool pause(std::chrono::milliseconds limit);
    [[nodiscard]] bool cancelled() const;

private:
    void read_lines();

    LineReader m_in;
    LineWriter m_out;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_cancelled = false;
    std::uint64_t m_next_request = 0;
    std::map<std::string, nlohmann::json> m_answers;
};

}  // namespace pellora::agent
