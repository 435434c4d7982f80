#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellora::visibility {

// "ask" and 16 lower-case hexadecimal digits.
[[nodiscard]] bool is_ask_id(std::string_view text);

// What readers take from a kept ask without reading all of it.
struct StoredHead {
    std::optional<std::string> project_id;
    std::optional<std::string> session_id;
    std::optional<std::string> agent_id;
    std::optional<std::string> out;
    std::optional<std::uint64_t> started_at;
    std::optional<std::uint64_t> settings_version;
    std::optional<std::string> site_url;
    bool free = false;
};

// The head of a kept ask's text; none when it can't be read (a key given
// twice, a wrong type, a free given as null, text after the value).
[[nodiscard]] std::optional<StoredHead> parse_stored_head(std::string_view text);
[[nodiscard]] std::optional<StoredHead> read_stored_head(const std::filesystem::path& file);

// The modification time in ms since 1970; none when it can't be read or
// lies before 1970.
[[nodiscard]] std::optional<std::uint64_t> file_modified_millis(const std::filesystem::path& file);

// A project's kept asks with their modification times (links followed);
// nothing for a folder that can't be read.
[[nodiscard]] std::vector<std::pair<std::uint64_t, std::filesystem::path>> list_kept_asks(
    const std::filesystem::path& asks_folder);

// Keeps the newest 30 kept asks by time then path, never deleting `keep`;
// failures to delete are left alone.
void prune_kept_asks(const std::filesystem::path& asks_folder, const std::filesystem::path& keep);

inline constexpr std::size_t kept_asks_limit = 30;

}  // namespace pellora::visibility
