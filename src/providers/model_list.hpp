#pragma once

#include <expected>

#include "providers/failure.hpp"
#include "providers/provider_http.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {

// Asks a provider for its models, which is also the test of its key: the
// requests of the endpoint's family, the models in the provider's order (at
// most 500) and its image models with the catalogue row's preferred ones
// first (at most 50), each name cut to 200 characters. `row` is none for a
// custom endpoint, which never lists image models. A failed request is its
// Failure; an answer without the expected members gives empty lists.
[[nodiscard]] std::expected<ModelList, Failure> list_provider_models(const ProviderEndpoint& endpoint,
                                                                     const CatalogRow* row);

}  // namespace pellora::providers
