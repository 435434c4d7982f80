#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"

namespace pellora::providers {

class ProviderRegistry;

// Tests an added provider again with its stored key: {ok, failure, list}.
[[nodiscard]] core::CommandResult<nlohmann::json> providers_retest(ProviderRegistry& registry, std::string_view id);

// Tests a new key and, when it works, stores it in place of the old one:
// {ok, list} or {ok, failure, list}. When the registry can't be saved
// afterwards, the old key is put back.
[[nodiscard]] core::CommandResult<nlohmann::json> providers_replace(ProviderRegistry& registry, std::string_view id,
                                                                    std::string_view key);

// Removes a record, its secret and the roles it filled: {cleared, list}.
// When the registry can't be saved, the secret is put back.
[[nodiscard]] core::CommandResult<nlohmann::json> remove_provider(ProviderRegistry& registry, std::string_view id);

// remove_provider of a sign-in; not_found for anything else.
[[nodiscard]] core::CommandResult<nlohmann::json> providers_signout(ProviderRegistry& registry, std::string_view id);

[[nodiscard]] core::CommandResult<nlohmann::json> providers_set_role(ProviderRegistry& registry, std::string_view role,
                                                                     const std::optional<std::string>& provider,
                                                                     const std::optional<std::string>& model,
                                                                     const std::optional<std::string>& shape);

// Adds the Codex command line as a provider when `codex_status` says it is
// signed in, and gives it the roles asked for.
[[nodiscard]] core::CommandResult<nlohmann::json> providers_add_codex(ProviderRegistry& registry,
                                                                      const nlohmann::ordered_json& codex_status,
                                                                      const std::vector<std::string>& roles);

}  // namespace pellora::providers
