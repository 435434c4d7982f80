#include "sessions/policy/agent_requests.hpp"

#include <fmt/format.h>

namespace pellora::sessions {

bool request_needs_own_thread(std::string_view op) { return op == "policy.wait" || op == "pellora.call"; }

core::CommandResult<nlohmann::json> handle_agent_request(const AgentRequester&, std::string_view op,
                                                         const nlohmann::json&, const std::atomic<bool>&) {
    return std::unexpected(core::command_error("unknown_op", fmt::format("Unknown request: {}", op)));
}

void on_request_cancelled(const AgentRequester&, std::string_view, const nlohmann::json&, bool) {}

}  // namespace pellora::sessions
