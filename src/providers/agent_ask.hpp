#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"

namespace pellora::providers {

// What a one-shot run's credential requests are answered with. `serve`
// answers one request ("op" and the whole line) on a thread of its own;
// `release` ends a lease the run took and never ended. Without a server
// every request answers unknown_op.
struct AskCredentials {
    std::function<core::CommandResult<nlohmann::json>(std::string_view op, const nlohmann::json& request)> serve;
    std::function<void(const std::string& lease)> release;
};

// The texts one run must never pass on: secrets its lease answers revealed.
class SecretMask {
public:
    // Every text longer than 5 characters under a member named "key",
    // "token", "access", "apiKey" or "refresh", anywhere in the answer.
    void collect(const nlohmann::json& answer);
    // Each listed secret in every text value (not member names) → "[redacted]".
    [[nodiscard]] nlohmann::json redact(nlohmann::json value) const;
    [[nodiscard]] std::string redact(std::string text) const;

    // Held while a line is masked and passed on, and while secrets are
    // added, so no line leaves with a secret an earlier answer revealed.
    mutable std::mutex lock;

private:
    std::vector<std::string> m_secrets;
};

// How a run failed. The code may be the agent's own word (from its "fatal"
// line), so it is a text rather than a CommandError's fixed code.
struct AskError {
    std::string code;
    std::string message;
    bool operator==(const AskError&) const = default;
};

struct AgentAsk {
    std::filesystem::path program;
    std::string job;                      // "ask" or "draft": the program's single argument
    nlohmann::json init;                  // the job; "t" and "v" are set here
    AskCredentials credentials;
    std::function<bool()> cancelled;      // asked every 50 ms; none means never
    std::chrono::milliseconds time_limit{0};
    std::function<void(const nlohmann::json&)> on_line;  // masked lines other than req/ack/fatal
};

// Runs the agent program for one job on the calling thread and returns once
// the process has ended: success when it said "done", else why it stopped.
[[nodiscard]] std::expected<void, AskError> run_agent_ask(const AgentAsk& ask);

}  // namespace pellora::providers
