#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"

namespace pellora::providers {

class AgentChild;
class ProviderRegistry;

// What a sign-in needs from above the providers code.
struct SignInHooks {
    // Sends a provider://signin event payload to every window.
    std::function<void(const nlohmann::json&)> emit;
    // Answers one credential request of the agent for the sign-in account of
    // `provider` (the built-in agent's credential answer).
    std::function<core::CommandResult<nlohmann::json>(std::string_view provider, std::string_view op,
                                                      const nlohmann::json& request)>
        answer_request;
    // Tells the running built-in agents that the providers changed.
    std::function<void()> providers_changed;
};

// One running subscription sign-in: the agent program in login mode.
struct SignInFlow {
    std::string id;        // "f-" + 12 hexadecimal digits
    std::string provider;  // the sign-in id
    std::shared_ptr<AgentChild> child;
    std::atomic<std::uint64_t> next_command{0};

    std::mutex leases_lock;
    std::vector<std::string> leases;  // handed out by answered requests
    std::atomic<bool> reported{false};   // an error or success event went out
    std::atomic<bool> succeeded{false};  // the sign-in was recorded
    // A newer start took this flow's place. Its end then leaves the
    // sign-in account alone even while the newer flow isn't in the slot yet.
    std::atomic<bool> superseded{false};
};

// How long a sign-in may run before its agent is killed: 1200 s, or in
// development and test builds PELLORA_SIGNIN_DEADLINE_MS when set.
[[nodiscard]] std::chrono::milliseconds signin_deadline();

// Starts the agent program in login mode for a sign-in id, cancelling the
// sign-in that runs (at most one runs); answers {flow}.
[[nodiscard]] core::CommandResult<nlohmann::json> providers_signin_start(const std::shared_ptr<ProviderRegistry>& registry,
                                                                         std::string_view provider, SignInHooks hooks);

// The running flow of that id (not_found "That sign-in has already ended.").
[[nodiscard]] core::CommandResult<std::shared_ptr<SignInFlow>> find_signin_flow(ProviderRegistry& registry,
                                                                                std::string_view flow_id);

// Writes {t "cmd", id "c-N", op, …params} to the agent; not_running once its input is closed.
[[nodiscard]] core::CommandResult<void> send_signin_command(SignInFlow& flow, std::string_view op,
                                                            const nlohmann::json& params);

// Asks the agent to stop; it is killed when that can't be sent or when it
// hasn't ended 3 s later.
void cancel_signin(const std::shared_ptr<SignInFlow>& flow);

[[nodiscard]] core::CommandResult<nlohmann::json> providers_signin_input(ProviderRegistry& registry,
                                                                         std::string_view flow_id,
                                                                         std::string_view prompt,
                                                                         std::string_view value);
[[nodiscard]] core::CommandResult<nlohmann::json> providers_signin_cancel(ProviderRegistry& registry,
                                                                          std::string_view flow_id);

}  // namespace pellora::providers
