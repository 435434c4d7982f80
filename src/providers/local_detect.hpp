#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pellora::providers {

// How long one probe of a local model server may take, whole.
inline constexpr std::chrono::milliseconds local_probe_limit{800};

// A plain GET of the address with a client of its own: no proxy, no headers,
// one limit for the whole request. True only for a success answer.
[[nodiscard]] bool probe_local_server(const std::string& url, std::chrono::milliseconds limit = local_probe_limit);

// {"found": […]}: "codex" when `codex_found`, then "ollama" (127.0.0.1:11434)
// and "lmstudio" (127.0.0.1:1234), which are probed at the same time.
[[nodiscard]] nlohmann::json detect_local_providers(bool codex_found);

}  // namespace pellora::providers
