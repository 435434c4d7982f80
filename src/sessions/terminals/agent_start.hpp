#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "sessions/terminals/agent_catalogue.hpp"

namespace pellora::sessions {

class SessionRuntime;

// The `req` argument of agent_start; every member may be missing.
struct StartAgent {
    std::string kind;
    std::optional<std::string> agent_id;
    bool resume = false;
    std::optional<std::string> prompt;
    std::uint16_t cols = 100;
    std::uint16_t rows = 30;
};

// Decodes `req`; a member of the wrong type is the argument error's text.
[[nodiscard]] std::expected<StartAgent, std::string> decode_start_agent(const nlohmann::json& req);

// Adds an agent to the open session and starts it, or starts an existing one
// again; answers its summary and announces it with session://agent.
[[nodiscard]] core::CommandResult<nlohmann::json> agent_start_body(SessionRuntime& rt, std::string_view session_id,
                                                                   const StartAgent& req);

// The arguments of a catalogue agent's command line and the prompt to type
// after the start (when the program cannot take it as an argument).
struct AgentArgs {
    std::vector<std::string> args;
    std::optional<std::string> typed_prompt;
};
[[nodiscard]] AgentArgs agent_command_args(const AgentCliEntry& row, const std::optional<std::string>& prompt,
                                           bool resume, const std::optional<std::string>& claude_session_id);

// A version 4 UUID text.
[[nodiscard]] std::string new_uuid_v4();

// "Claude Code", then "Claude Code 2" for the second agent of that kind, …
[[nodiscard]] std::string numbered_agent_name(std::string_view base, std::size_t same_kind_count);

}  // namespace pellora::sessions
