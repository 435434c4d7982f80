#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/line_io.hpp"

namespace pellora::agent {

// A failed request or command: {"code", "message"} as the protocol carries it.
struct ProtocolError {
    std::string code;
    std::string message;
};

// This side of the line protocol: requests to the shell ("req", answered by
// "res") and answers to its commands ("ack").
class ShellLink {
public:
    explicit ShellLink(LineWriter& out) : m_out(out) {}

    // Sends a request and waits for its answer. When `cancel` turns true
    // first, the request is withdrawn with a "cancel" line (the shell then
    // sends no answer) and this fails with the code "cancelled".
    [[nodiscard]] std::expected<nlohmann::json, ProtocolError> request(const std::string& op, nlohmann::json members,
                                                                       const std::atomic<bool>* cancel = nullptr);

    // A "res" line from the shell.
    void take_answer(const nlohmann::json& line);
    // The shell's output ended: every waiting request fails with "closed".
    void close();

    void ack(const nlohmann::json& id, const nlohmann::json& result);
    void refuse(const nlohmann::json& id, const ProtocolError& error);

    [[nodiscard]] LineWriter& out() { return m_out; }

private:
    LineWriter& m_out;
    std::mutex m_lock;
    std::condition_variable m_answered;
    std::uint64_t m_counter = 0;
    std::map<std::string, std::optional<nlohmann::json>> m_waiting;  // id → the answer once it came
    bool m_closed = false;
};

}  // namespace pellora::agent
