#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pellora::providers {

// What the person's Codex command line says of its sign-in:
// {found, path, version, signedIn, account, plan, limits, error}, keys in
// that order. `program` is the `codex` found along `path_text` (none: not
// found) and `version` its version line. Never fails: problems with the app
// server go into `error`.
[[nodiscard]] nlohmann::ordered_json codex_status(const std::optional<std::filesystem::path>& program,
                                                  const std::string& path_text,
                                                  const std::optional<std::string>& version);

// The primary usage window of an "account/rateLimits/read" answer, or null.
[[nodiscard]] nlohmann::ordered_json codex_limits(const nlohmann::json& answer);

// Starts x-terminal-emulator with our environment, without waiting for it,
// so that the person can run codex login; the system's error text when it
// can't be started.
[[nodiscard]] std::optional<std::string> open_terminal_window();

}  // namespace pellora::providers
