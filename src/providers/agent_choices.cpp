/*
 * Builds the JSON from which a provider and model for the agent can be chosen. The usable entries
 * come from agent_provider_list, and a copy of the registry's config then adds what the entries
 * lack. The same copy shows which of the catalogue's sign-ins have already been added and are left
 * out.
 */
#include "providers/agent_choices.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "providers/catalog.hpp"
#include "providers/providers_state.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {

using nlohmann::json;

namespace {

// Models that aren't for chat stay in the list and are only marked by "chat" being false.
json model_choice(const CatalogModel& model) {
    return {{"id", model.id},
            {"name", model.name},
            {"contextWindow", model.context_window},
            {"reasoning", model.reasoning},
            {"input", model.input},
            {"thinkingLevels", model.thinking_levels},
            {"chat", is_chat_model(model.id)}};
}

json choice_of(const AgentProviderEntry& entry, const Config& config) {
    // The config is copied after the entries were built, so the record may be gone by now; the
    // choice is then still made, with `unofficial` left false.
    auto record = std::find_if(config.providers.begin(), config.providers.end(),
                               [&](const Record& r) { return r.id == entry.record_id; });
    bool unofficial = false;
    std::string label = entry.name;
    if (record != config.providers.end() && is_signin_provider(*record))
        if (const SignInEntry* row = find_signin_kind(record->kind)) unofficial = row->unofficial;
    json models = json::array();
    for (const auto& model : entry.models) models.push_back(model_choice(model));
    return {{"id", entry.id},
            {"recordId", entry.record_id},
            {"provider", entry.id},
            {"label", label},
            {"auth", entry.auth},
            {"unofficial", unofficial},
            {"defaultModel", entry.default_model ? json(*entry.default_model) : json(nullptr)},
            {"models", std::move(models)}};
}

}  // namespace

json providers_agent_choices(const ProviderRegistry& registry, std::span<const CatalogProvider> catalog) {
    auto entries = agent_provider_list(registry, catalog);
    Config config = registry.copy_config();
    // Started as an array so that having no choices gives [] rather than null.
    json choices = json::array();
    for (const auto& entry : entries) choices.push_back(choice_of(entry, config));
    json signins = json::array();
    for (const auto& row : signin_rows()) {
        bool offered = std::any_of(catalog.begin(), catalog.end(),
                                   [&](const CatalogProvider& p) { return p.id == row.id && p.sign_in; });
        // A sign-in counts as added when a record has the id "signin-" plus the row's id: a row
        // "abc" is looked up as "signin-abc".
        bool added = std::any_of(config.providers.begin(), config.providers.end(),
                                 [&](const Record& r) { return r.id == "signin-" + std::string(row.id); });
        if (offered && !added) signins.push_back(signin_row_json(row));
    }
    return {{"choices", std::move(choices)}, {"signIns", std::move(signins)}};
}

}  // namespace pellora::providers
