/*
 * Tests a provider's key and, if the person goes on, turns that test into a configured provider. A
 * test checks the input, asks the provider for its models and keeps key and outcome as a draft in
 * the registry; the answer carries the draft's id and only the key's ending. Adding takes the
 * draft out again by that id, so the full key needn't be sent twice, then saves key and record
 * together through change_config. Drafts are shared state, touched only under drafts_lock, and
 * expired ones are cleared at the start of a test or an add.
 */
#include "providers/key_drafts.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/secret_store.hpp"
#include "providers/catalog.hpp"
#include "providers/key_checks.hpp"
#include "providers/model_list.hpp"
#include "providers/providers_state.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {

using nlohmann::json;

namespace {

// Takes drafts_lock itself, so both callers run it before they lock. A draft exactly
// draft_lifetime old is already gone.
void remove_expired_drafts(ProviderRegistry& registry) {
    std::lock_guard lock(registry.drafts_lock);
    auto now = registry.drafts_now();
    std::erase_if(registry.drafts, [&](const auto& entry) { return now - entry.second.created >= draft_lifetime; });
}

// A kind the catalogue doesn't know counts as needing a key; providers_test exempts "custom" by
// name.
bool needs_key(std::string_view kind) {
    const CatalogRow* row = find_catalog_provider(kind);
    return !row || row->needs_key;
}

json test_answer(const ProviderDraft& draft) {
    json last4 = draft.key ? json(last_four(*draft.key)) : json(nullptr);
    if (const auto* list = std::get_if<ModelList>(&draft.outcome))
        return {{"draft", draft.id}, {"ok", true}, {"models", list->models}, {"imageModels", list->image_models},
                {"last4", last4}};
    return {{"draft", draft.id}, {"ok", false}, {"failure", failure_to_json(std::get<Failure>(draft.outcome))},
            {"last4", last4}};
}

// A failed test that still may be added: the provider was out of reach or erred.
core::CommandResult<void> addable(const ProviderDraft& draft) {
    const auto* failure = std::get_if<Failure>(&draft.outcome);
    // Success and these two failures may be added, since neither says the key is wrong. Any other
    // kind stops the add, and one without a code of its own below is reported as "provider_error".
    if (!failure || failure->kind == "unreachable" || failure->kind == "provider_error") return {};
    std::string_view code = failure->kind == "signed_out"      ? "signed_out"
                            : failure->kind == "key_rejected"  ? "key_rejected"
                            : failure->kind == "limit_reached" ? "limit_reached"
                                                               : "provider_error";
    return std::unexpected(core::command_error(code, failure->message));
}

std::vector<std::string> chosen_models(const ProviderDraft& draft, const std::optional<std::vector<std::string>>& given) {
    const auto* list = std::get_if<ModelList>(&draft.outcome);
    std::vector<std::string> models = list ? list->models : std::vector<std::string>{};
    // Only a custom endpoint lets the person's choice matter; for catalogue providers the tested
    // list stands as it is.
    if (draft.kind != "custom" || !given) return models;
    // When the endpoint listed models, only the first given name counts: it moves to the front and
    // the rest keep their order, so a, b, c with "c" given becomes c, a, b. A name not in the list
    // changes nothing.
    if (!models.empty()) {
        if (!given->empty())
            if (auto at = std::find(models.begin(), models.end(), given->front()); at != models.end())
                std::rotate(models.begin(), at, at + 1);
        return models;
    }
    // The person typed the models of an endpoint that lists none.
    for (const auto& entry : *given) {
        std::string cleaned = core::first_chars(
            trim_unicode_white_space(core::sanitize_text(trim_unicode_white_space(entry), core::Newlines::ToSpace)), 200);
        // Entries that clean down to nothing are skipped and don't count towards the 50.
        if (!cleaned.empty()) models.push_back(std::move(cleaned));
        if (models.size() == 50) break;
    }
    return models;
}

std::string record_name(const std::optional<std::string>& given, std::string_view kind) {
    std::string name;
    if (given)
        name = core::first_chars(
            trim_unicode_white_space(core::sanitize_text(trim_unicode_white_space(*given), core::Newlines::ToSpace)), 80);
    // A missing name, or one that is empty after cleaning, falls back to the provider's label.
    return name.empty() ? endpoint_label(kind) : name;
}

}  // namespace

core::CommandResult<json> providers_test(ProviderRegistry& registry, std::string_view kind,
                                         const std::optional<std::string>& key,
                                         const std::optional<std::string>& base_url,
                                         const std::optional<std::string>& api_style) {
    // All input checks come before the request, so a mistyped key or address costs no network call
    // and leaves no draft.
    remove_expired_drafts(registry);
    ApiFamily family = provider_api_style(kind, api_style);
    if (family == ApiFamily::None)
        return std::unexpected(core::command_error("usage", "Pellora can’t connect to this provider yet."));
    std::optional<std::string> cleaned_key;
    // A key of nothing but white space counts as no key, which a custom endpoint and the kinds
    // that need none may go without.
    if (key && !trim_unicode_white_space(*key).empty()) {
        auto cleaned = clean_api_key(*key);
        if (!cleaned) return std::unexpected(cleaned.error());
        cleaned_key = std::move(*cleaned);
    } else if (needs_key(kind) && kind != "custom") {
        return std::unexpected(core::command_error("usage", "Paste the API key."));
    }
    std::optional<std::string> checked_base;
    if (kind == "custom") {
        if (!base_url) return std::unexpected(core::command_error("usage", "A custom endpoint needs its base URL."));
        auto checked = check_custom_base_url(*base_url);
        if (!checked) return std::unexpected(checked.error());
        checked_base = std::move(*checked);
    }
    ProviderEndpoint endpoint{endpoint_label(kind), provider_base_url(kind, checked_base), cleaned_key, family};
    // Runs without drafts_lock held, so a slow provider doesn't hold up other work on the drafts.
    auto listed = list_provider_models(endpoint, find_catalog_provider(kind));
    ProviderDraft draft;
    draft.id = core::random_hex(8);
    draft.kind = std::string(kind);
    draft.api_style = api_style;
    draft.key = cleaned_key;
    draft.base_url = checked_base;
    // A failed test is kept as well, because addable may still let it through when the provider
    // was out of reach.
    if (listed)
        draft.outcome = std::move(*listed);
    else
        draft.outcome = std::move(listed.error());
    // Has to be built before the draft is moved into the registry below.
    json answer = test_answer(draft);
    std::lock_guard lock(registry.drafts_lock);
    // When full, all drafts go, not just the oldest; adding by one of their ids then answers
    // "not_found".
    if (registry.drafts.size() >= max_drafts) registry.drafts.clear();
    // Stamped after the request, so the time the provider took doesn't eat into the draft's
    // lifetime.
    draft.created = registry.drafts_now();
    registry.drafts.emplace(draft.id, std::move(draft));
    return answer;
}

// An unknown or already used id is simply ignored.
void providers_discard_draft(ProviderRegistry& registry, std::string_view draft_id) {
    std::lock_guard lock(registry.drafts_lock);
    registry.drafts.erase(std::string(draft_id));
}

core::CommandResult<json> providers_add(ProviderRegistry& registry, std::string_view draft_id,
                                        const std::optional<std::string>& name, const std::vector<std::string>& roles,
                                        const std::optional<std::vector<std::string>>& models) {
    remove_expired_drafts(registry);
    std::optional<ProviderDraft> taken;
    {
        // Finding and removing happen under one lock, so of two adds with the same id only one
        // gets the draft. It is used up even if a later step fails; the person then has to test
        // again.
        std::lock_guard lock(registry.drafts_lock);
        if (auto found = registry.drafts.find(std::string(draft_id)); found != registry.drafts.end()) {
            taken = std::move(found->second);
            registry.drafts.erase(found);
        }
    }
    if (!taken)
        return std::unexpected(core::command_error("not_found", "The test ran out; paste the key and test it again."));
    const ProviderDraft& draft = *taken;
    if (auto usable = addable(draft); !usable) return std::unexpected(usable.error());

    // A catalogue provider's id is its kind, so it can be added only once; custom endpoints get a
    // random id and can stand side by side.
    std::string id = draft.kind == "custom" ? "custom-" + core::random_hex(4) : draft.kind;
    // Tells the undo step whether this call wrote a key, so it never removes one it didn't store.
    bool key_stored = false;
    auto changed = change_config(
        registry,
        [&](Config& config) -> core::CommandResult<void> {
            // Must come before the key is stored: set with an id in use would touch the existing
            // provider's key, and the undo would then remove it.
            if (std::any_of(config.providers.begin(), config.providers.end(), [&](const Record& r) { return r.id == id; }))
                return std::unexpected(core::command_error(
                    "conflict", fmt::format("{} is already added. Replace its key from its details.", endpoint_label(draft.kind))));
            if (draft.key) {
                if (auto stored = registry.store->set(id, *draft.key); !stored)
                    return std::unexpected(core::command_error(
                        "store", fmt::format("Couldn’t save the key in {}: {}", secret_store_label, stored.error())));
                key_stored = true;
            }
            const auto* list = std::get_if<ModelList>(&draft.outcome);
            Record record;
            record.id = id;
            record.kind = draft.kind;
            record.name = record_name(name, draft.kind);
            record.base_url = draft.base_url;
            record.api_style = draft.api_style;
            record.models = chosen_models(draft, models);
            if (list) record.image_models = list->image_models;
            if (draft.key) record.last4 = last_four(*draft.key);
            record.added_at = core::now_millis();
            // Only a successful test counts as tested; otherwise tested_at stays unset, the status
            // is "untested" and the failure is kept as last_error.
            if (list) record.tested_at = record.added_at;
            record.status = list ? "ok" : "untested";
            if (!list) record.last_error = std::get<Failure>(draft.outcome);
            auto can = provider_uses(record);
            for (const auto& word : roles) {
                // A role this provider can't serve is skipped without an error, so the add still
                // succeeds.
                if (std::find(can.begin(), can.end(), word) == can.end()) continue;
                // Replaces whatever provider held the role before. Only the image role carries a
                // shape, starting at "9:16".
                config.roles[word] = Role{id, default_role_model(record, word),
                                          word == "image" ? std::optional<std::string>("9:16") : std::nullopt};
            }
            // Moved in last, since the role defaults above still read the record.
            config.providers.push_back(std::move(record));
            return {};
        },
        [&](core::CommandError&) {
            // The record isn't there, so neither may its key be.
            if (key_stored) (void)registry.store->remove(id);
        });
    if (!changed) return std::unexpected(changed.error());
    return providers_list_json(registry);
}

}  // namespace pellora::providers
