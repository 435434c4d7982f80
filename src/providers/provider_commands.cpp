/*
 * Carries out the commands that retest, rekey, remove and sign out providers and that hand out
 * roles. They check their input, edit the configuration inside change_config and answer with the
 * provider list as it is afterwards. Requests to a provider run before change_config, so the edit
 * looks the record up again, as it may have gone meanwhile. Secrets live in a store of their own,
 * which saving the configuration doesn't cover; commands that change both keep the old secret at
 * hand and give change_config an undo step that puts it back when the save fails.
 */
#include "providers/provider_commands.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "platform/secret_store.hpp"
#include "providers/catalog.hpp"
#include "providers/key_checks.hpp"
#include "providers/model_list.hpp"
#include "providers/providers_state.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {

using nlohmann::json;

namespace {

constexpr const char* role_words[] = {"agent", "image", "media"};

// `what` is formatted at run time and takes the store's label first and the error text second, so
// a message with a third placeholder would throw.
core::CommandError store_error(std::string_view what, std::string_view text) {
    return core::command_error("store", fmt::format(fmt::runtime(what), secret_store_label, text));
}

// Points into config.providers, so the result is good only until a record is added or erased; null
// when the id is unknown.
Record* record_in(Config& config, std::string_view id) {
    auto at = std::find_if(config.providers.begin(), config.providers.end(), [&](const Record& r) { return r.id == id; });
    return at == config.providers.end() ? nullptr : &*at;
}

// Sends requests and may wait for their answers, so it belongs before change_config, not inside
// the edit.
std::expected<ModelList, Failure> list_for(const Record& record, const std::optional<std::string>& key) {
    ProviderEndpoint endpoint{record.name, provider_base_url(record.kind, record.base_url), key,
                              provider_api_style(record.kind, record.api_style)};
    return list_provider_models(endpoint, find_catalog_provider(record.kind));
}

bool can_fill(const Record& record, std::string_view role) {
    auto can = provider_uses(record);
    return std::find(can.begin(), can.end(), role) != can.end();
}

json failure_or_null(const std::expected<ModelList, Failure>& listed) {
    return listed ? json(nullptr) : failure_to_json(listed.error());
}

// The secret-store account a record's secret lives under.
std::string secret_account(const Record& record) {
    return is_signin_provider(record) ? "signin:" + record.kind : record.id;
}

// The record of a provider that is reached with a key (or none), for a
// retest or a replacement; sign-ins and providers without an interface of
// ours are refused with the caller's texts.
core::CommandResult<Record> keyed_record(const ProviderRegistry& registry, std::string_view id,
                                         std::string_view signin_text, std::string_view no_family_text) {
    auto record = find_record(registry, id);
    if (!record) return std::unexpected(record.error());
    if (is_signin_provider(*record)) return std::unexpected(core::command_error("usage", signin_text));
    // Without an interface the model listing sends no request and reports success, so a key would
    // pass untested; such records are refused here.
    if (provider_api_style(record->kind, record->api_style) == ApiFamily::None)
        return std::unexpected(core::command_error("usage", no_family_text));
    return record;
}

}  // namespace

core::CommandResult<json> providers_retest(ProviderRegistry& registry, std::string_view id) {
    auto record = keyed_record(registry, id, "A sign-in is checked by using it.",
                               "This provider is checked from its own sheet.");
    if (!record) return std::unexpected(record.error());
    // The store may hold no key for this record; the empty value is passed on and the test then
    // runs without auth headers.
    auto key = registry.store->get(record->id);
    if (!key) return std::unexpected(store_error("Couldn’t read the key from {}: {}", key.error()));
    auto listed = list_for(*record, *key);
    auto changed = change_config(registry, [&](Config& config) -> core::CommandResult<void> {
        Record* target = record_in(config, id);
        if (!target) return {};  // removed meanwhile: not made again
        if (listed) {
            target->status = "ok";
            target->tested_at = core::now_millis();
            target->last_error.reset();
            // An empty answer keeps the models known so far, while the image models are replaced
            // even by none.
            if (!listed->models.empty()) target->models = listed->models;
            target->image_models = listed->image_models;
        } else {
            target->last_error = listed.error();
            // Only a rejected key spoils the status. With "unreachable" or "limit_reached" the
            // record keeps its status and just gains last_error.
            if (listed.error().kind == "key_rejected") target->status = "bad";
        }
        return {};
    });
    if (!changed) return std::unexpected(changed.error());
    return json{{"ok", listed.has_value()}, {"failure", failure_or_null(listed)}, {"list", providers_list_json(registry)}};
}

core::CommandResult<json> providers_replace(ProviderRegistry& registry, std::string_view id, std::string_view pasted) {
    auto record = keyed_record(registry, id, "A sign-in has no key. Sign in again instead.", "This provider has no key.");
    if (!record) return std::unexpected(record.error());
    auto key = clean_api_key(pasted);
    if (!key) return std::unexpected(key.error());
    auto listed = list_for(*record, *key);
    // A key that fails its test changes nothing: the old one stays in the store, and the record
    // isn't marked with the failure.
    if (!listed)
        return json{{"ok", false}, {"failure", failure_to_json(listed.error())}, {"list", providers_list_json(registry)}};

    std::optional<std::string> old_key;
    auto changed = change_config(
        registry,
        [&](Config& config) -> core::CommandResult<void> {
            // The old key is read first so that a failed save can put it back.
            auto before = registry.store->get(record->id);
            if (!before) return std::unexpected(store_error("Couldn’t read the key from {}: {}", before.error()));
            old_key = *before;
            // The key goes into the store before the configuration is saved, so a save that fails
            // leaves the new key there until the undo step below runs.
            if (auto stored = registry.store->set(record->id, *key); !stored)
                return std::unexpected(store_error("Couldn’t save the key in {}: {}", stored.error()));
            Record* target = record_in(config, id);
            if (!target) return {};
            std::uint64_t now = core::now_millis();
            target->last4 = last_four(*key);
            // key_at grows with each new key, even when the clock has been set back: with 1000
            // stored and now at 990 it becomes 1001. A record without one counts from added_at.
            target->key_at = std::max(now, target->key_at.value_or(target->added_at) + 1);
            target->status = "ok";
            target->tested_at = now;
            target->last_error.reset();
            target->models = listed->models;
            target->image_models = listed->image_models;
            return {};
        },
        [&](core::CommandError& error) {
            // When there was no key before, undoing means removing the new one.
            auto restored = old_key ? registry.store->set(record->id, *old_key) : registry.store->remove(record->id);
            if (!restored) error.message += fmt::format(" The old key couldn’t be put back: {}", restored.error());
        });
    if (!changed) return std::unexpected(changed.error());
    return json{{"ok", true}, {"list", providers_list_json(registry)}};
}

core::CommandResult<json> remove_provider(ProviderRegistry& registry, std::string_view id) {
    json cleared = json::array();
    std::optional<std::string> removed_secret;
    std::string account;
    // Sign-in credentials are written under this lock by agents and sign-ins too.
    std::unique_lock<std::mutex> signin_writes;
    auto changed = change_config(
        registry,
        [&](Config& config) -> core::CommandResult<void> {
            Record* target = record_in(config, id);
            if (!target) return std::unexpected(core::command_error("not_found", "This provider isn’t added on this computer."));
            account = secret_account(*target);
            // The lock is held by a variable outside the edit, so it covers the delete, the save
            // and the undo. Otherwise a sign-in could write new credentials in between, only for
            // the old secret to overwrite them.
            if (is_signin_provider(*target)) signin_writes = std::unique_lock(registry.signin_write_lock);
            // Read before deleting, so that a failed save can put it back.
            auto before = registry.store->get(account);
            if (!before) return std::unexpected(store_error("Couldn’t delete the key from {}: {}", before.error()));
            if (auto deleted = registry.store->remove(account); !deleted)
                return std::unexpected(store_error("Couldn’t delete the key from {}: {}", deleted.error()));
            // Set only once the delete has worked, so the undo step doesn't rewrite a secret that
            // was never removed.
            removed_secret = *before;
            // This shifts the records, so `target` must not be used from here on; the account name
            // was copied above.
            std::erase_if(config.providers, [&](const Record& r) { return r.id == id; });
            // Walks the fixed words instead of the map, so a role can be erased without upsetting
            // the loop, and `cleared` follows their order.
            for (const char* word : role_words)
                if (auto role = config.roles.find(word); role != config.roles.end() && role->second.provider == id) {
                    config.roles.erase(role);
                    cleared.push_back(word);
                }
            return {};
        },
        [&](core::CommandError& error) {
            if (!removed_secret) return;
            if (auto restored = registry.store->set(account, *removed_secret); !restored)
                error.message += fmt::format(" The key couldn’t be put back: {}", restored.error());
        });
    if (signin_writes) signin_writes.unlock();
    if (!changed) return std::unexpected(changed.error());
    return json{{"cleared", cleared}, {"list", providers_list_json(registry)}};
}

core::CommandResult<json> providers_signout(ProviderRegistry& registry, std::string_view id) {
    auto record = find_record(registry, id);
    if (!record || !is_signin_provider(*record))
        return std::unexpected(core::command_error("not_found", "This sign-in isn’t on this computer."));
    return remove_provider(registry, id);
}

core::CommandResult<json> providers_set_role(ProviderRegistry& registry, std::string_view role,
                                             const std::optional<std::string>& provider,
                                             const std::optional<std::string>& model,
                                             const std::optional<std::string>& shape) {
    if (std::none_of(std::begin(role_words), std::end(role_words), [&](const char* word) { return role == word; }))
        return std::unexpected(core::command_error("usage", "Unknown role."));
    auto changed = change_config(registry, [&](Config& config) -> core::CommandResult<void> {
        std::string word(role);
        // No provider means the role is given up. This comes before the record checks, so "media",
        // which is refused below, can still be cleared.
        if (!provider) {
            config.roles.erase(word);
            return {};
        }
        Record* record = record_in(config, *provider);
        if (!record) return std::unexpected(core::command_error("not_found", "This provider isn’t added on this computer."));
        if (role == "media" || !can_fill(*record, role))
            return std::unexpected(core::command_error("usage", fmt::format("{} can’t do this here.", record->name)));
        const auto& listed = role == "image" ? record->image_models : record->models;
        // An empty list says nothing about the models, so the model is taken as given. Otherwise
        // one that isn't listed is replaced by the default without an error: with a and b listed,
        // b stays and c falls back.
        bool model_listed = model && (listed.empty() || std::find(listed.begin(), listed.end(), *model) != listed.end());
        std::optional<std::string> chosen_shape;
        // A shape is checked and kept for whichever role names one; without one, image gets 9:16
        // and agent none.
        if (shape) {
            if (*shape != "9:16" && *shape != "1:1" && *shape != "16:9")
                return std::unexpected(core::command_error("usage", "Pick 9:16, 1:1 or 16:9."));
            chosen_shape = shape;
        } else if (role == "image") {
            chosen_shape = "9:16";
        }
        config.roles[word] = Role{*provider, model_listed ? model : default_role_model(*record, role), chosen_shape};
        return {};
    });
    if (!changed) return std::unexpected(changed.error());
    return providers_list_json(registry);
}

core::CommandResult<json> providers_add_codex(ProviderRegistry& registry, const nlohmann::ordered_json& codex_status,
                                              const std::vector<std::string>& roles) {
    if (codex_status.value("signedIn", false) != true)
        return std::unexpected(core::command_error(
            "signed_out", "The Codex CLI isn’t signed in. Run codex login in a terminal, then check again."));
    auto changed = change_config(registry, [&](Config& config) -> core::CommandResult<void> {
        // Adding twice leaves the first record as it is and only hands out the roles.
        if (!record_in(config, "codex")) {
            Record codex;
            codex.id = "codex";
            codex.kind = "codex";
            codex.name = "Codex";
            codex.added_at = core::now_millis();
            codex.tested_at = codex.added_at;
            codex.status = "ok";
            config.providers.push_back(std::move(codex));
        }
        // Looked up afresh, since the record may have just been added; it can't be null here.
        const Record& codex = *record_in(config, "codex");
        // Roles it can't fill are skipped without an error, and one held by another provider is
        // taken over.
        for (const auto& word : roles)
            if (can_fill(codex, word))
                config.roles[word] = Role{"codex", default_role_model(codex, word),
                                          word == "image" ? std::optional<std::string>("9:16") : std::nullopt};
        return {};
    });
    if (!changed) return std::unexpected(changed.error());
    return providers_list_json(registry);
}

}  // namespace pellora::providers
