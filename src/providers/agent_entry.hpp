#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellora::providers {

class ProviderRegistry;
struct Record;

// A model as the built-in agent's own catalogue describes it.
struct CatalogModel {
    std::string id;
    std::string name;
    std::uint64_t context_window = 0;
    std::uint64_t max_tokens = 0;
    bool reasoning = false;
    std::vector<std::string> input;
    std::vector<std::string> thinking_levels;

    bool operator==(const CatalogModel&) const = default;
};

// A provider of the built-in agent's catalogue (its "catalog" probe).
struct CatalogProvider {
    std::string id;
    std::string name;
    bool sign_in = false;
    std::vector<CatalogModel> models;

    bool operator==(const CatalogProvider&) const = default;
};

// Which secret-store entry the agent may lease for a provider, and the time
// stamp that tells one stored key from the next.
struct CredentialRef {
    std::string account;  // the record's id, or "signin:" + kind
    std::uint64_t stamp = 0;  // keyAt (or addedAt) of a key; addedAt of a sign-in

    bool operator==(const CredentialRef&) const = default;
};

// One configured provider as handed to the built-in agent.
struct AgentProviderEntry {
    std::string id;         // the agent's provider id, or "pq-" + the record's id
    std::string record_id;  // the registry record it was made from
    std::string name;
    std::string api;  // "anthropic-messages", "openai-completions" or "openai-responses"
    std::optional<std::string> base_url;  // only for services the agent doesn't know by name
    std::vector<CatalogModel> models;
    std::optional<std::string> default_model;
    std::string auth;  // "signin", "key", "custom" or "local"
    std::optional<CredentialRef> credential;  // none for "local"

    bool operator==(const AgentProviderEntry&) const = default;
};

// The details a model gets when the agent's catalogue has none for it.
[[nodiscard]] CatalogModel default_model_details(const std::string& model_id);

// The entry of one record, or none when the agent can't use it. Reads the
// registry's "agent" role under the registry lock.
[[nodiscard]] std::optional<AgentProviderEntry> agent_provider_entry(const ProviderRegistry& registry,
                                                                     std::span<const CatalogProvider> catalog,
                                                                     const Record& record);

// Every record's entry in registry order, the one the "agent" role names first.
[[nodiscard]] std::vector<AgentProviderEntry> agent_provider_list(const ProviderRegistry& registry,
                                                                  std::span<const CatalogProvider> catalog);

}  // namespace pellora::providers
