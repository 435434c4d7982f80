#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "providers/agent_ask.hpp"
#include "providers/assistants/assistants.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// What one-shot ask and draft jobs hand the agent for the assistants asked:
// their custom provider entries (each once), their targets, and which stored
// credential each provider may lease (the first assistant of a provider wins).
struct RouteJob {
    nlohmann::json providers = nlohmann::json::array();
    nlohmann::json targets = nlohmann::json::array();
    std::map<std::string, providers::CredentialRef> leases;
};

// Only choices with a route count.
[[nodiscard]] RouteJob route_job(std::span<const providers::AssistantChoice> asked);

// Answers the run's credential requests from the providers' secret store,
// for the providers of `leases` only.
[[nodiscard]] providers::AskCredentials lease_credentials(const std::shared_ptr<sessions::SessionRuntime>& rt,
                                                          const std::map<std::string, providers::CredentialRef>& leases);

}  // namespace pellora::visibility
