#pragma once

#include <nlohmann/json_fwd.hpp>

namespace pellora::agent {

// {"t":"catalog","providers":[…]}: every known provider with its family
// ("api"), base address and models, as the shell's probe reads it.
[[nodiscard]] nlohmann::json catalog_line();

// The "catalog" mode: writes the catalogue line and exits with status 0.
int run_catalog_mode();

}  // namespace pellora::agent
