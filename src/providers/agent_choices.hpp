#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "providers/agent_entry.hpp"

namespace pellora::providers {

class ProviderRegistry;

// What the built-in agent can use right now, from the agent program's own
// catalogue and this computer's registry: {choices, signIns}. `signIns` are
// the sign-in rows the catalogue marks signIn that aren't added yet.
[[nodiscard]] nlohmann::json providers_agent_choices(const ProviderRegistry& registry,
                                                     std::span<const CatalogProvider> catalog);

}  // namespace pellora::providers
