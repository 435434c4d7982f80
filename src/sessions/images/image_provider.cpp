/*
 * Turns the image role into a self-contained ImageTarget in one pass, from role to provider record
 * to catalogue row, then adds the key, model and shape. The first step that can't be met returns a
 * Failure instead.
 */
#include "sessions/images/image_provider.hpp"

#include <fmt/format.h>

#include "platform/secret_store.hpp"
#include "providers/catalog.hpp"
#include "providers/providers_state.hpp"
#include "providers/registry.hpp"

namespace pellora::sessions {

std::expected<ImageTarget, providers::Failure> choose_image_provider(const providers::ProviderRegistry& registry,
                                                                      const std::optional<std::string>& shape) {
    // This copy must outlive `role` and `record`, which point into it; the target takes its own
    // copies of the strings.
    const providers::Config config = registry.copy_config();
    const providers::Role* role = nullptr;
    if (auto it = config.roles.find("image"); it != config.roles.end()) role = &it->second;
    const providers::Record* record = nullptr;
    if (role)
        for (const auto& candidate : config.providers)
            if (candidate.id == role->provider) record = &candidate;
    // A missing role, an id that matches no record and a row without an image interface all end in
    // the same no_provider failure. Past this check role, record and row are non-null.
    const providers::CatalogRow* row = record ? providers::find_catalog_provider(record->kind) : nullptr;
    if (!row || row->image.empty())
        return std::unexpected(providers::provider_failure(
            "no_provider", "No provider is set up for image generation. Ask the person to choose one in pellora → "
                           "Account & settings → AI providers."));

    std::optional<std::string> key;
    if (registry.store) {
        auto stored = registry.store->get(record->id);
        if (!stored)
            return std::unexpected(providers::provider_failure(
                "provider_error", fmt::format("Couldn’t read the key from {}: {}", providers::secret_store_label, stored.error())));
        key = *stored;
    }
    if (!key && row->needs_key)
        return std::unexpected(providers::provider_failure(
            "key_rejected",
            fmt::format("The key for {} is missing from {}. Replace it in AI providers.", record->name,
                        providers::secret_store_label)));

    ImageTarget target{record->id, record->name, std::string(row->image), std::string(row->proto),
                       providers::provider_base_url(record->kind, record->base_url), "", "9:16", std::move(key)};
    // The role's model wins, then the first in the record's list, then the first in the
    // catalogue's: with no role model and a record list of a, b, the target gets a.
    if (role->model) target.model = *role->model;
    else if (!record->image_models.empty()) target.model = record->image_models.front();
    else if (!row->image_models.empty()) target.model = std::string(row->image_models.front());
    if (shape) target.shape = *shape;
    else if (role->shape) target.shape = *role->shape;
    return target;
}

}  // namespace pellora::sessions
