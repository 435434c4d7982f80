#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/agent_catalog.hpp"
#include "sessions/policy/credential_refs.hpp"
#include "sessions/session_meta.hpp"

namespace pellora::providers {
class ProviderRegistry;
struct AgentProviderEntry;
}

namespace pellora::sessions {

class OpenSession;

// What the built-in agent is told about providers: the providers it may
// use, the model it runs and which credential belongs to which provider.
struct AgentModelSettings {
    std::vector<nlohmann::json> providers;  // {"id","name","api","baseUrl","models"}
    std::optional<AgentModelRef> choice;    // what is stored for the agent
    std::optional<nlohmann::json> model;    // {"provider","model","thinkingLevel"?}
    CredentialRefs credentials;
    // The stamp of each provider's stored credential (a key's keyAt), so a
    // replaced key counts as changed credentials though its reference stays.
    std::map<std::string, std::uint64_t> credential_stamps;
};

// One provider as the agent program takes it: id, name, api, baseUrl, models.
[[nodiscard]] nlohmann::json agent_provider_json(const providers::AgentProviderEntry& entry);

[[nodiscard]] AgentModelSettings agent_model_settings(const providers::ProviderRegistry& registry,
                                                      const std::optional<AgentModelRef>& choice,
                                                      const providers::AgentCatalog& catalog);

// The settings for the agent's stored choice with the agent program's
// catalogue; empty settings once the application's runtime is gone.
[[nodiscard]] AgentModelSettings chat_agent_provider_setup(const OpenSession& session, std::string_view agent_id);

// Whether two provider lists differ in anything the agent was told.
[[nodiscard]] bool provider_lists_differ(const std::vector<nlohmann::json>& a, const std::vector<nlohmann::json>& b);

// {"choiceId","model","effort"?} or null.
[[nodiscard]] nlohmann::json agent_model_ref_json(const std::optional<AgentModelRef>& ref);

}  // namespace pellora::sessions
