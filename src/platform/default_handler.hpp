#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace pellora::platform {

// The file:// address of a local path.
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

// Hands an address to the desktop's default handler of its scheme or, for a
// file:// address, of the file's type (xdg-open's choice); a folder opens in
// the file manager.
[[nodiscard]] std::expected<void, std::string> launch_default_handler(const std::string& uri);

}  // namespace pellora::platform
