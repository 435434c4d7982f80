#pragma once

#include <nlohmann/json_fwd.hpp>

namespace pellora::providers {

class ProviderRegistry;
struct SignInEntry;

// The name the interface shows for where secrets are kept.
inline constexpr const char* secret_store_label = "the system keyring";

// What the interface gets of the providers: the records with what they can
// do, fill and connect to, the catalogue, the sign-ins, the roles and where
// secrets are kept. Built from a copy taken under the registry lock.
[[nodiscard]] nlohmann::json providers_list_json(const ProviderRegistry& registry);

// {id, name, mono, unofficial, host} of a sign-in row.
[[nodiscard]] nlohmann::json signin_row_json(const SignInEntry& row);

}  // namespace pellora::providers
