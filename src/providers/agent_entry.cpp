/*
 * Works out which of the configured records the agent can use, and with which id, API, models and
 * credential. entry_for sends a record down the sign-in or the key path, drops it if no models
 * result, and picks the default model last because that choice depends on the final model list.
 * Both public functions work on a copy of the registry's config, which also supplies the "agent"
 * role. The list puts that role's provider first.
 */
#include "providers/agent_entry.hpp"

#include <algorithm>

#include "providers/catalog.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {

// Stands in for a model known only by its id, which then doubles as the name: a context window of
// 128000, at most 8192 tokens, no reasoning and text input only.
CatalogModel default_model_details(const std::string& model_id) {
    return CatalogModel{model_id, model_id, 128000, 8192, false, {"text"}, {}};
}

namespace {

// The result points into the caller's catalogue and must not be kept longer than that.
const CatalogProvider* find_agent_catalog(std::span<const CatalogProvider> catalog, std::string_view id) {
    auto it = std::ranges::find(catalog, id, &CatalogProvider::id);
    return it == catalog.end() ? nullptr : &*it;
}

// The catalogue's models, only those the record lists when that leaves any.
std::vector<CatalogModel> narrowed(const std::vector<CatalogModel>& models, const std::vector<std::string>& listed) {
    // The catalogue's order is kept, not the record's. Models a, b, c with c, a listed give a, c;
    // with only z listed, or nothing, all three stay.
    std::vector<CatalogModel> kept;
    for (const auto& model : models)
        if (std::ranges::find(listed, model.id) != listed.end()) kept.push_back(model);
    return kept.empty() ? models : kept;
}

std::vector<CatalogModel> with_default_details(const std::vector<std::string>& ids) {
    std::vector<CatalogModel> models;
    for (const auto& id : ids) models.push_back(default_model_details(id));
    return models;
}

// Takes the first id in list order that contains the part, not the closest match: for "gpt-5", an
// id "gpt-5-mini" standing ahead of "gpt-5" is chosen.
std::optional<std::string> first_containing(const std::vector<const CatalogModel*>& chat, std::string_view part) {
    for (const auto* model : chat)
        if (model->id.find(part) != std::string::npos) return model->id;
    return std::nullopt;
}

std::optional<std::string> default_model(const AgentProviderEntry& entry, const Record& record,
                                         const std::optional<Role>& agent_role) {
    // The role's model goes first, but only if the role names this record and the entry still has
    // that model. It needn't pass is_chat_model, unlike the choices below.
    if (agent_role && agent_role->provider == record.id && agent_role->model &&
        std::ranges::find(entry.models, *agent_role->model, &CatalogModel::id) != entry.models.end())
        return agent_role->model;
    std::vector<const CatalogModel*> chat;
    for (const auto& model : entry.models)
        if (is_chat_model(model.id)) chat.push_back(&model);
    std::optional<std::string> preferred;
    if (record.kind == "openai") preferred = first_containing(chat, "gpt-5");
    // The narrower name is tried over the whole list before the wider one; a single search for
    // "gemini" could stop at another model that comes earlier.
    if (record.kind == "google") {
        preferred = first_containing(chat, "gemini-2.5-pro");
        if (!preferred) preferred = first_containing(chat, "gemini");
    }
    if (record.kind == "anthropic") {
        preferred = first_containing(chat, "sonnet");
        if (!preferred) preferred = first_containing(chat, "opus");
    }
    if (preferred) return preferred;
    // With no preferred match the first chat model is taken; an entry without chat models has no
    // default.
    if (!chat.empty()) return chat.front()->id;
    return std::nullopt;
}

// The record's kind is also its catalogue id here. There is no fallback to default details:
// without catalogue models the sign-in gives no entry.
std::optional<AgentProviderEntry> signin_entry(std::span<const CatalogProvider> catalog, const Record& record) {
    if (!find_signin_kind(record.kind)) return std::nullopt;
    const CatalogProvider* provider = find_agent_catalog(catalog, record.kind);
    if (!provider || provider->models.empty()) return std::nullopt;
    AgentProviderEntry entry;
    entry.id = record.kind;
    entry.name = record.name;
    entry.api = record.kind == "anthropic" ? "anthropic-messages" : "openai-completions";
    entry.models = narrowed(provider->models, record.models);
    entry.auth = "signin";
    entry.credential = CredentialRef{"signin:" + record.kind, record.added_at};
    return entry;
}

// Gives no entry for the kind "codex", for records not meant for "agent" use and for kinds without
// an API family.
std::optional<AgentProviderEntry> key_entry(std::span<const CatalogProvider> catalog, const Record& record) {
    if (record.kind == "codex") return std::nullopt;
    auto uses = provider_uses(record);
    if (std::ranges::find(uses, "agent") == uses.end()) return std::nullopt;
    ApiFamily family = provider_api_style(record.kind, record.api_style);
    if (family == ApiFamily::None) return std::nullopt;

    AgentProviderEntry entry;
    entry.name = record.name;
    // Kinds with a name of their own in the agent use the catalogue's models, and their base_url
    // is left unset. If the catalogue has none for them, the record's own model ids are used with
    // default details.
    if (auto agent_name = agent_provider_name(record.kind)) {
        entry.id = std::string(*agent_name);
        entry.api = family == ApiFamily::Anthropic ? "anthropic-messages" : "openai-completions";
        const CatalogProvider* provider = find_agent_catalog(catalog, entry.id);
        entry.models = provider && !provider->models.empty() ? narrowed(provider->models, record.models)
                                                             : with_default_details(record.models);
        entry.auth = "key";
    } else {
        // Built from the record's id rather than its kind, so two "custom" records get separate
        // entries.
        entry.id = "pq-" + record.id;
        // The "responses" style counts only for the kind "custom"; otherwise the API family
        // decides.
        entry.api = record.kind == "custom" && record.api_style == "responses" ? "openai-responses"
                    : family == ApiFamily::Anthropic                          ? "anthropic-messages"
                                                                              : "openai-completions";
        std::string base = provider_base_url(record.kind, record.base_url);
        // Trailing slashes go first so that the suffix isn't doubled up: "host/" and "host" both
        // become "host/v1".
        if (family == ApiFamily::Ollama) {
            while (!base.empty() && base.back() == '/') base.pop_back();
            base += "/v1";
        }
        entry.base_url = std::move(base);
        entry.models = with_default_details(record.models);
        const CatalogRow* row = find_catalog_provider(record.kind);
        // A kind without a catalogue row is treated as needing a key; "local" requires a row that
        // says it needs none.
        entry.auth = record.kind == "custom" ? "custom" : (row && !row->needs_key) ? "local" : "key";
    }
    // Local entries carry no credential. For the others the reference includes the time of the
    // key, or the time the record was added when no key time is set.
    if (entry.auth != "local") entry.credential = CredentialRef{record.id, record.key_at.value_or(record.added_at)};
    return entry;
}

std::optional<AgentProviderEntry> entry_for(std::span<const CatalogProvider> catalog, const Record& record,
                                            const std::optional<Role>& agent_role) {
    auto entry = is_signin_provider(record) ? signin_entry(catalog, record) : key_entry(catalog, record);
    if (!entry || entry->models.empty()) return std::nullopt;
    entry->record_id = record.id;
    entry->default_model = default_model(*entry, record, agent_role);
    return entry;
}

std::optional<Role> agent_role_of(const Config& config) {
    auto it = config.roles.find("agent");
    return it == config.roles.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace

// Only the agent role is read from the registry; `record` is used as passed in.
std::optional<AgentProviderEntry> agent_provider_entry(const ProviderRegistry& registry,
                                                       std::span<const CatalogProvider> catalog, const Record& record) {
    return entry_for(catalog, record, agent_role_of(registry.copy_config()));
}

std::vector<AgentProviderEntry> agent_provider_list(const ProviderRegistry& registry,
                                                    std::span<const CatalogProvider> catalog) {
    Config config = registry.copy_config();
    auto agent_role = agent_role_of(config);
    std::vector<AgentProviderEntry> entries;
    for (const auto& record : config.providers)
        if (auto entry = entry_for(catalog, record, agent_role)) entries.push_back(std::move(*entry));
    // The partition is stable, so the rest keep their configured order: a, b, c with the role on c
    // becomes c, a, b.
    if (agent_role)
        std::ranges::stable_partition(entries, [&](const AgentProviderEntry& e) { return e.record_id == agent_role->provider; });
    return entries;
}

}  // namespace pellora::providers
