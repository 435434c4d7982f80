#pragma once

#include <filesystem>
#include <optional>

namespace pellora::platform {

// Resolves and keeps the running executable's path. Call once at process
// start: after an update replaces the file, /proc/self/exe names the old,
// deleted one, and restarts must exec the installed path.
void remember_executable_path();

// The path kept at start; nothing when it could not be found.
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

}  // namespace pellora::platform
