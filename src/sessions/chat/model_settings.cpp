/*
 * Works out which providers, model and credentials the built-in agent is told about.
 * chat_agent_provider_setup reads the stored choice from the session, and agent_model_settings
 * matches it against the entries from the registry and the catalogue. A choice that no longer fits
 * falls back step by step: to the first entry, to that entry's default model, to no effort level.
 */
#include "sessions/chat/model_settings.hpp"

#include <algorithm>

#include "providers/agent_program.hpp"
#include "providers/registry.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {
namespace {

using json = nlohmann::json;
using providers::AgentProviderEntry;
using providers::CatalogModel;

json model_form(const CatalogModel& model) {
    json out = {{"id", model.id},
                {"name", model.name},
                {"contextWindow", model.context_window},
                {"maxTokens", model.max_tokens},
                {"reasoning", model.reasoning},
                {"input", model.input}};
    if (!model.thinking_levels.empty()) out["thinkingLevels"] = model.thinking_levels;
    return out;
}


// Compares with the model's id, not its display name. The pointer goes into entry.models and holds
// only as long as the entry does.
const CatalogModel* find_model(const AgentProviderEntry& entry, std::string_view name) {
    auto it = std::ranges::find_if(entry.models, [&](const CatalogModel& m) { return m.id == name; });
    return it == entry.models.end() ? nullptr : &*it;
}

}  // namespace

json agent_provider_json(const AgentProviderEntry& entry) {
    json models = json::array();
    for (const auto& model : entry.models) models.push_back(model_form(model));
    return {{"id", entry.id},
            {"name", entry.name},
            {"api", entry.api},
            {"baseUrl", entry.base_url.value_or("")},
            {"models", std::move(models)}};
}

AgentModelSettings agent_model_settings(const providers::ProviderRegistry& registry,
                                        const std::optional<AgentModelRef>& choice,
                                        const providers::AgentCatalog& catalog) {
    static const std::vector<providers::CatalogProvider> no_catalog;
    auto entries = providers::agent_provider_list(registry, catalog ? *catalog : no_catalog);
    AgentModelSettings settings;
    // Without entries there is nothing to fall back to, and entries.front() below would be
    // undefined.
    if (entries.empty()) return settings;

    auto chosen_it = choice ? std::ranges::find_if(entries, [&](const AgentProviderEntry& e) { return e.id == choice->choice_id; })
                            : entries.end();
    const AgentProviderEntry& chosen = chosen_it == entries.end() ? entries.front() : *chosen_it;

    // The chosen entry's credential wins for its provider id.
    std::vector<AgentProviderEntry> credential_order{chosen};
    // The chosen entry now stands in the list twice. emplace keeps the first stamp for an id, so
    // the repeat changes nothing.
    credential_order.insert(credential_order.end(), entries.begin(), entries.end());
    settings.credentials = credential_refs_of(credential_order);
    for (const auto& entry : credential_order)
        if (entry.credential) settings.credential_stamps.emplace(entry.id, entry.credential->stamp);

    for (const auto& entry : entries) {
        json form = agent_provider_json(entry);
        // Entries with the same id go out once, in the form of the first one listed.
        if (std::ranges::none_of(settings.providers, [&](const json& p) { return p["id"] == form["id"]; }))
            settings.providers.push_back(std::move(form));
    }

    std::optional<std::string> model_name;
    // False when the choice named an entry that is gone. With a choice of "b" and model "m1" but
    // only entry "a" left, "m1" isn't looked up and the default model of "a" is taken.
    const bool names_chosen = choice && choice->choice_id == chosen.id;
    if (names_chosen && find_model(chosen, choice->model)) model_name = choice->model;
    else model_name = chosen.default_model;
    // Providers and credentials are filled in by now, but choice and model stay empty, which
    // agent_state_name shows as "no_provider" once the agent is ready.
    if (!model_name) return settings;

    std::optional<std::string> effort;
    // The effort survives only with the model it was chosen for, and only if that model lists it:
    // "high" is kept for levels "low" and "high", dropped for "low" alone. "off" is sent as no
    // thinkingLevel at all.
    if (names_chosen && *model_name == choice->model && choice->effort && *choice->effort != "off")
        if (const CatalogModel* model = find_model(chosen, *model_name);
            model && std::ranges::find(model->thinking_levels, *choice->effort) != model->thinking_levels.end())
            effort = choice->effort;

    // Holds the outcome after the fallbacks, which may differ from the choice passed in.
    settings.choice = AgentModelRef{chosen.id, *model_name, effort};
    json model = {{"provider", chosen.id}, {"model", *model_name}};
    if (effort) model["thinkingLevel"] = *effort;
    settings.model = std::move(model);
    return settings;
}

AgentModelSettings chat_agent_provider_setup(const OpenSession& session, std::string_view agent_id) {
    auto rt = session.runtime.lock();
    if (!rt || !rt->providers) return {};
    std::optional<AgentModelRef> stored;
    {
        // Released before the catalogue is loaded, so that work doesn't hold up others who need
        // the session's record.
        std::lock_guard lock(session.meta_lock);
        for (const auto& agent : session.meta.agents)
            if (agent.id == agent_id) stored = agent.model;
    }
    return agent_model_settings(*rt->providers, stored, providers::load_agent_catalog(providers::find_agent_sidecar()));
}

// The order counts too: the same providers listed differently are a difference.
bool provider_lists_differ(const std::vector<json>& a, const std::vector<json>& b) { return a != b; }

json agent_model_ref_json(const std::optional<AgentModelRef>& ref) {
    if (!ref) return nullptr;
    json out = {{"choiceId", ref->choice_id}, {"model", ref->model}};
    if (ref->effort) out["effort"] = *ref->effort;
    return out;
}

}  // namespace pellora::sessions
