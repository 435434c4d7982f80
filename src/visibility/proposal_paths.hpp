#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::visibility {

// Why a text isn't a usable path relative to a folder (a phrase that
// follows the path's name), or none.
[[nodiscard]] std::optional<std::string> check_relative_path(std::string_view path);

// Right-to-left overrides, zero-width characters and their kin.
[[nodiscard]] bool has_invisible_format_char(std::string_view text);

// Why site changes may not touch this path (CI, hooks, secrets, packages,
// scripts), or none.
[[nodiscard]] std::optional<std::string> check_protected_path(std::string_view path);

// Walks the relative path from the base one part at a time without
// following links: whether it exists, or why it can't be used (a link or a
// file on the way).
[[nodiscard]] std::expected<bool, std::string> check_no_links_along(const std::filesystem::path& base,
                                                                    std::string_view relative);

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// A version-7 UUID whose time lies between 1 ms and ten minutes from now.
[[nodiscard]] bool is_snapshot_id(std::string_view text, std::uint64_t now_ms);

}  // namespace pellora::visibility
