#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"

namespace pellora::providers {

class ProviderRegistry;

// Drafts live at most this long, and at most this many are held when a new
// one is stored (more, and all of them are dropped first).
inline constexpr std::chrono::seconds draft_lifetime{900};
inline constexpr std::size_t max_drafts = 8;

// Tests what the person entered (a catalogue service and its key, a keyless
// local server, a custom endpoint) by asking for its models, and keeps the
// outcome with the key as a draft: {draft, ok, models, imageModels, last4}
// or {draft, ok, failure, last4}. Nothing is stored anywhere else.
[[nodiscard]] core::CommandResult<nlohmann::json> providers_test(ProviderRegistry& registry, std::string_view kind,
                                                                 const std::optional<std::string>& key,
                                                                 const std::optional<std::string>& base_url,
                                                                 const std::optional<std::string>& api_style);

void providers_discard_draft(ProviderRegistry& registry, std::string_view draft_id);

// Commits a draft: its key into the secret store, its record into the
// registry, and the roles asked for that it can fill. Answers the
// ProvidersState. The draft is gone afterwards, whatever happened.
[[nodiscard]] core::CommandResult<nlohmann::json> providers_add(ProviderRegistry& registry, std::string_view draft_id,
                                                                const std::optional<std::string>& name,
                                                                const std::vector<std::string>& roles,
                                                                const std::optional<std::vector<std::string>>& models);

}  // namespace pellora::providers
