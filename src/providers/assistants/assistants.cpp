/*
 * Works out, for each row of the assistant table, whether a configured provider can serve it and
 * with which model. list_assistants gathers the inputs from the registry, and choose_assistants
 * runs choose_one per row on plain data. That function walks the row's candidate records, lets
 * pick_assistant_model choose from each record's models and stops at the first success, for which
 * route_of builds the request target. If none succeeds, the choice carries a reason and the record
 * it concerns.
 */
#include "providers/assistants/assistants.hpp"

#include <algorithm>

#include "providers/agent_catalog.hpp"
#include "providers/assistants/assistant_model.hpp"
#include "providers/catalog.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {
namespace {

// Owned models whose lists are this long are taken to be a whole market,
// not what the record offers; the row's fallback model is tried then.
constexpr std::size_t whole_market_models = 500;

// The result points into the caller's catalogue and is null when the id isn't there.
const CatalogProvider* catalog_provider(std::span<const CatalogProvider> catalog, std::string_view id) {
    auto it = std::ranges::find(catalog, id, &CatalogProvider::id);
    return it == catalog.end() ? nullptr : &*it;
}

bool has_model(const std::vector<CatalogModel>& models, std::string_view id) {
    return std::ranges::find(models, id, &CatalogModel::id) != models.end();
}

bool is_custom(const AgentProviderEntry& entry) { return entry.base_url.has_value(); }

// Records with a key come before sign-ins, then the row's order of kinds counts, then the order of
// the records. choose_one takes the first that works, so a usable key wins over a sign-in.
std::vector<const Record*> candidate_records(const AssistantRow& row, std::span<const Record> records) {
    std::vector<const Record*> out;
    for (auto kind : row.key_providers)
        for (const auto& record : records)
            if (!is_signin_provider(record) && record.kind == kind) out.push_back(&record);
    for (auto kind : row.signin_providers)
        for (const auto& record : records)
            if (is_signin_provider(record) && record.kind == kind) out.push_back(&record);
    return out;
}

std::vector<std::string> candidate_models(const AssistantRow& row, const Record& record,
                                          const AgentProviderEntry& entry, std::span<const CatalogProvider> catalog) {
    std::vector<std::string> ids;
    auto add = [&](const std::string& id) {
        if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
    };
    for (const auto& model : entry.models) add(model.id);
    // An entry with a base URL is judged by its own models; the catalogue is consulted only for
    // services the agent knows by name.
    if (!is_custom(entry) && !catalog.empty())
        if (const auto* provider = catalog_provider(catalog, entry.id))
            for (const auto& model : provider->models) add(model.id);
    if (row.own_models)
        for (const auto& id : record.models) add(id);
    // Brings the ids into the form pick_assistant_model expects: chat models with the row's
    // prefix, sorted and without repeats.
    std::erase_if(ids, [&](const std::string& id) {
        return !is_chat_model(id) || (row.model_prefix && !id.starts_with(*row.model_prefix));
    });
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void show_record(AssistantChoice& choice, const Record* record) {
    if (!record) return;
    choice.credential = provider_display_name(*record);
    choice.auth = is_signin_provider(*record) ? "signin" : "key";
    choice.provider_id = record->id;
}

// Needs choice.model and choice.auth to be filled in already, so choose_one calls it last.
AssistantRoute route_of(const AssistantRow& row, const AssistantChoice& choice, const AgentProviderEntry& entry,
                        std::span<const CatalogProvider> catalog) {
    AssistantRoute route;
    const std::string& model = *choice.model;
    route.target = {{"assistantId", choice.id}, {"provider", entry.id}, {"model", model},
                    {"web", row.web},           {"auth", choice.auth}};
    if (is_custom(entry)) {
        route.custom_entry = entry;
        // The chosen model may come from the record's own list or be the row's fallback, and so be
        // missing from the entry. It is added with default details to the route's copy; the shared
        // entry stays as it was.
        if (!has_model(entry.models, model)) route.custom_entry->models.push_back(default_model_details(model));
    } else if (row.own_models) {
        const auto* provider = catalog_provider(catalog, entry.id);
        // Marks a model that the catalogue doesn't list under this provider, which can happen when
        // the row draws on the record's own models.
        if (!provider || !has_model(provider->models, model)) route.target["unlisted"] = true;
    }
    route.credential = entry.credential;
    return route;
}

AssistantChoice choose_one(const AssistantRow& row, std::span<const Record> records,
                           std::span<const AgentProviderEntry> entries, std::span<const CatalogProvider> catalog) {
    AssistantChoice choice;
    choice.id = std::string(row.id);
    choice.name = std::string(row.name);
    choice.mode = row.web ? "web" : "knowledge";
    choice.default_on = row.default_on;

    auto candidates = candidate_records(row, records);
    if (candidates.empty()) {
        choice.reason = "no_provider";
        // A "codex" record isn't among this row's candidates, but it is shown beside the reason.
        // The choice stays unavailable.
        if (row.id == "chatgpt") {
            auto codex = std::ranges::find(records, std::string("codex"), &Record::kind);
            if (codex != records.end()) show_record(choice, &*codex);
        }
        return choice;
    }

    // The first record of each kind of failure is remembered. After the loop a bad credential is
    // reported before a missing provider, and that before a model that isn't offered.
    const Record* bad = nullptr;
    std::string bad_reason;
    const Record* no_provider = nullptr;
    const Record* not_offered = nullptr;
    for (const Record* record : candidates) {
        if (record->status == "bad") {
            if (!bad) {
                bad = record;
                std::string kind = record->last_error ? record->last_error->kind : "";
                // Only these two error kinds are passed on as they are. A bad record with some
                // other error, or none, gets the reason that fits its type: "signed_out" for a
                // sign-in, "key_rejected" for a key.
                bad_reason = kind == "signed_out" || kind == "key_rejected" ? kind
                             : is_signin_provider(*record)                  ? "signed_out"
                                                                            : "key_rejected";
            }
            continue;
        }
        auto entry = std::ranges::find(entries, record->id, &AgentProviderEntry::record_id);
        if (entry == entries.end()) {
            if (!no_provider) no_provider = record;
            continue;
        }
        auto model = pick_assistant_model(row, candidate_models(row, *record, *entry, catalog));
        // An empty list says nothing about what is offered, and one of 500 or more is taken for a
        // market, so the fallback is tried in both cases. A list of 1 to 499 is believed, and the
        // record then counts as not offering the model.
        if (!model && row.fallback_model && row.own_models && (record->models.empty() || record->models.size() >= whole_market_models))
            model = std::string(*row.fallback_model);
        if (!model) {
            if (row.own_models) {
                if (!not_offered) not_offered = record;
            } else if (!no_provider) {
                no_provider = record;
            }
            continue;
        }
        choice.available = true;
        show_record(choice, record);
        choice.model = std::move(model);
        // A reached limit doesn't make the assistant unavailable; the reason goes along with a
        // working route.
        if (record->last_error && record->last_error->kind == "limit_reached") choice.reason = "limit_reached";
        choice.route = route_of(row, choice, *entry, catalog);
        return choice;
    }

    if (bad) {
        choice.reason = bad_reason;
        show_record(choice, bad);
    } else if (no_provider) {
        choice.reason = "no_provider";
        show_record(choice, no_provider);
    } else {
        // Every pass of the loop either returns or sets one of the three pointers, so not_offered
        // is set when this branch runs.
        choice.reason = "not_offered";
        show_record(choice, not_offered);
    }
    return choice;
}

}  // namespace

std::vector<AssistantChoice> choose_assistants(std::span<const Record> records,
                                               std::span<const AgentProviderEntry> entries,
                                               std::span<const CatalogProvider> catalog) {
    std::vector<AssistantChoice> choices;
    for (const auto& row : assistant_rows()) choices.push_back(choose_one(row, records, entries, catalog));
    return choices;
}

std::vector<AssistantChoice> list_assistants(const ProviderRegistry& registry,
                                             std::span<const CatalogProvider> catalog) {
    // The copy has to live until the choices are made, because candidate records are held as
    // pointers into its provider list.
    Config config = registry.copy_config();
    auto entries = agent_provider_list(registry, catalog);
    return choose_assistants(config.providers, entries, catalog);
}

// Members appear in the order written here. Reason, provider id and model are left out when unset
// instead of being written as null, and the route isn't part of the output.
nlohmann::ordered_json assistant_choice_json(const AssistantChoice& choice) {
    nlohmann::ordered_json out;
    out["id"] = choice.id;
    out["name"] = choice.name;
    out["available"] = choice.available;
    out["credential"] = choice.credential;
    out["auth"] = choice.auth;
    out["mode"] = choice.mode;
    if (choice.reason) out["reason"] = *choice.reason;
    if (choice.provider_id) out["providerId"] = *choice.provider_id;
    if (choice.model) out["model"] = *choice.model;
    out["defaultOn"] = choice.default_on;
    return out;
}

}  // namespace pellora::providers
