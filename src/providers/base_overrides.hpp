#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace pellora::providers {

// Development and test builds only: base addresses that stand in for the
// catalogue's, by catalogue id, read once at start-up from
// PELLORA_PROVIDER_BASES (a JSON object of texts). Release builds never
// call this.
[[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> parse_provider_base_overrides(
    std::string_view json_text);
void set_provider_base_overrides(std::map<std::string, std::string> bases);
// The overrides in force as PELLORA_PROVIDER_BASES text, handed on to the
// built-in agent so it reaches the same stand-ins; empty when none are set.
[[nodiscard]] std::string provider_base_overrides_text();

}  // namespace pellora::providers
