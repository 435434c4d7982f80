#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/agent_entry.hpp"

namespace pellora::providers {

class ProviderRegistry;
struct Record;

// A versioned model-name pattern: the prefix and, optionally, a word the id
// must hold.
struct ModelPattern {
    std::string_view prefix;
    std::optional<std::string_view> word;
};

// One answer assistant: which provider records can serve it and how its
// model is picked among theirs.
struct AssistantRow {
    std::string_view id;
    std::string_view name;
    std::vector<std::string_view> key_providers;
    std::vector<std::string_view> signin_providers;
    std::vector<ModelPattern> patterns;
    std::vector<std::string_view> preferred;
    std::vector<std::string_view> families;
    std::optional<std::string_view> model_prefix;
    std::optional<std::string_view> fallback_model;
    bool own_models = false;  // the record's own model list joins the candidates
    bool web = false;
    bool default_on = false;
};

// The six assistants, always in this order.
[[nodiscard]] std::span<const AssistantRow> assistant_rows();

// What the ask hands the agent for an available assistant.
struct AssistantRoute {
    nlohmann::json target;                           // {assistantId, provider, model, web, auth[, unlisted]}
    std::optional<AgentProviderEntry> custom_entry;  // only for an entry with its own endpoint
    std::optional<CredentialRef> credential;
};

struct AssistantChoice {
    std::string id;
    std::string name;
    bool available = false;
    std::string credential;  // the record's label, empty when none is involved
    std::string auth = "key";
    std::string mode;
    std::optional<std::string> reason;
    std::optional<std::string> provider_id;
    std::optional<std::string> model;
    bool default_on = false;
    std::optional<AssistantRoute> route;
};

// The choice of every row from these records, their agent entries and the
// agent's catalogue.
[[nodiscard]] std::vector<AssistantChoice> choose_assistants(std::span<const Record> records,
                                                             std::span<const AgentProviderEntry> entries,
                                                             std::span<const CatalogProvider> catalog);

// The same from the registry: its records copied under its lock.
[[nodiscard]] std::vector<AssistantChoice> list_assistants(const ProviderRegistry& registry,
                                                           std::span<const CatalogProvider> catalog);

// The visible fields in their fixed order, absent ones left out.
[[nodiscard]] nlohmann::ordered_json assistant_choice_json(const AssistantChoice& choice);

}  // namespace pellora::providers
