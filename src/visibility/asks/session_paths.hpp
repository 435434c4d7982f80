#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::visibility {

// Where a file or folder an agent names to the visibility commands lies: a
// relative text is taken from the session folder, ".." is refused, the
// longest existing part is made canonical, and the result must lie inside
// the session folder and outside its .pellora folder.
[[nodiscard]] std::optional<std::filesystem::path> resolve_visibility_path(const std::filesystem::path& session_folder,
                                                                           std::string_view text);

// Makes the missing folders of `folder` (inside the session folder) one level
// at a time beneath the session folder without following links, so a link
// planted on the way can't lead the folders outside it.
[[nodiscard]] std::expected<void, std::string> make_folder_beneath(const std::filesystem::path& session_folder,
                                                                   const std::filesystem::path& folder);

// Replaces `file` (inside the session folder) through a temporary beside it,
// every part opened beneath the session folder without following links.
[[nodiscard]] std::expected<void, std::string> write_file_beneath(const std::filesystem::path& session_folder,
                                                                  const std::filesystem::path& file,
                                                                  std::string_view bytes);

// An agent's JSON file inside the session folder, read beneath it without
// following links and sized by fstat: at most 32 MiB, UTF-8 text, JSON. A
// usage failure (400) names `label` ("The answers file").
[[nodiscard]] std::expected<nlohmann::json, sessions::ToolResult> read_json_input(
    const std::filesystem::path& session_folder, const std::filesystem::path& file, std::string_view label);

// Whether `file` is a regular file read beneath the session folder (links
// inside the canonical path can't appear: it was resolved).
[[nodiscard]] bool is_regular_beneath(const std::filesystem::path& session_folder, const std::filesystem::path& file);

inline constexpr std::uint64_t json_input_cap = 33'554'432;

}  // namespace pellora::visibility
