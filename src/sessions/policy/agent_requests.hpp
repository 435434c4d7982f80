#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "sessions/policy/credential_refs.hpp"

namespace pellora::sessions {

class SessionRuntime;

// The chat agent process a request comes from, as its bridge knows it.
struct AgentRequester {
    std::weak_ptr<SessionRuntime> runtime;
    std::string session_id;
    std::string agent_id;
    std::uint64_t gen = 0;  // the process's generation
    // Whether the agent's chat handle is still there (false once its tab closed).
    std::function<bool()> chat_alive;
    // A copy of the agent's credential references, taken under its chat's lock.
    std::function<CredentialRefs()> credentials;
};

// The ops the bridge runs on a thread of their own ("policy.wait" and
// "pellora.call", which may last as long as the person or a job takes); every
// other op runs on one of the bridge's request workers.
[[nodiscard]] bool request_needs_own_thread(std::string_view op);

// Answers one "req" line of a chat agent: the value becomes the "res" line's
// "result", the error its "error" {code, message}. `payload` is the whole
// request line; `cancel` is set when the agent withdraws the request or its
// process ends (a running image wait then stops within 100 ms).
[[nodiscard]] core::CommandResult<nlohmann::json> handle_agent_request(const AgentRequester& from, std::string_view op,
                                                                       const nlohmann::json& payload,
                                                                       const std::atomic<bool>& cancel);

// Called once for a request the agent withdrew with "cancel" (ended false) or
// that was still running when the process ended (ended true).
void on_request_cancelled(const AgentRequester& from, std::string_view op, const nlohmann::json& payload, bool ended);

}  // namespace pellora::sessions
