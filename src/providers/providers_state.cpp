/*
 * Builds the JSON picture of the providers that the interface gets. The configuration is copied
 * once, and the records, the roles each one fills and the roles map all come from that copy, so
 * they agree with one another even when a change lands meanwhile. The catalogue and sign-in rows
 * come from fixed tables and take nothing from the registry. Nothing here changes the registry or
 * reads a secret.
 */
#include "providers/providers_state.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "providers/catalog.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {

using nlohmann::json;

namespace {

template <class T>
json or_null(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// Each word is copied into the JSON as a string of its own, so the result doesn't depend on the
// views. An empty list gives [] and not null.
json words(std::span<const std::string_view> list) {
    json out = json::array();
    for (auto word : list) out.push_back(word);
    return out;
}

json empty_as_null(std::string_view text) { return text.empty() ? json(nullptr) : json(text); }

json record_state(const Record& r, const Config& config) {
    json used_for = json::array();
    // Roles point at records by id, so the list is found by looking through the roles: with
    // "agent" and "image" both set to record "a", "a" gets ["agent","image"]. A role whose
    // provider isn't in the list shows up under no record.
    for (const auto& [word, role] : config.roles)  // the map keeps role words in order
        if (role.provider == r.id) used_for.push_back(word);
    // baseUrl is the stored value and may be null, while connectsTo is worked out from the kind
    // and that value together.
    json out = {{"id", r.id},
                {"kind", r.kind},
                {"name", r.name},
                {"baseUrl", or_null(r.base_url)},
                {"apiStyle", or_null(r.api_style)},
                {"models", r.models},
                {"imageModels", r.image_models},
                {"last4", or_null(r.last4)},
                {"addedAt", r.added_at},
                {"testedAt", or_null(r.tested_at)},
                {"status", r.status},
                {"lastError", r.last_error ? failure_to_json(*r.last_error) : json(nullptr)},
                {"can", provider_uses(r)},
                {"usedFor", used_for},
                {"connectsTo", provider_base_url(r.kind, r.base_url)}};
    // Unlike the other optional fields, keyAt and auth are left out when unset instead of being
    // sent as null, the same as in the saved file.
    if (r.key_at) out["keyAt"] = *r.key_at;
    if (r.auth) out["auth"] = *r.auth;
    return out;
}

json catalog_state() {
    json rows = json::array();
    for (const auto& row : catalog_rows())
        rows.push_back({{"id", row.id},
                        {"name", row.name},
                        {"mono", row.mono},
                        {"group", row.group},
                        {"proto", row.proto},
                        {"base", row.base},
                        {"how", row.how},
                        {"keyHint", row.key_hint},
                        {"keyUrl", row.key_url},
                        {"needsKey", row.needs_key},
                        {"plan", row.plan},
                        {"can", words(row.can)},
                        {"later", words(row.later)},
                        {"image", empty_as_null(row.image)},
                        {"imageModels", words(row.image_models)}});
    return rows;
}

json signins_state() {
    json rows = json::array();
    for (const auto& row : signin_rows()) rows.push_back(signin_row_json(row));
    return rows;
}

}  // namespace

json signin_row_json(const SignInEntry& row) {
    return {{"id", row.id}, {"name", row.name}, {"mono", row.mono}, {"unofficial", row.unofficial}, {"host", row.host}};
}

json providers_list_json(const ProviderRegistry& registry) {
    Config config = registry.copy_config();
    json providers = json::array();
    for (const auto& record : config.providers) providers.push_back(record_state(record, config));
    json roles = json::object();
    for (const auto& [word, role] : config.roles)
        roles[word] = {{"provider", role.provider}, {"model", or_null(role.model)}, {"shape", or_null(role.shape)}};
    return {{"providers", std::move(providers)},
            {"catalog", catalog_state()},
            {"signIns", signins_state()},
            {"roles", std::move(roles)},
            {"store", secret_store_label}};
}

}  // namespace pellora::providers
