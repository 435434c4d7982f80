#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "visibility/visibility_error.hpp"

namespace pellora::visibility {

// A project's visibility settings, the content of visibility/config.json.
struct Config {
    std::uint32_t v = 1;
    std::string project_id;
    std::optional<std::string> automation_id;
    std::optional<std::string> site_folder;  // canonical, absolute
    std::optional<std::string> answers_automation_id;
    std::vector<std::string> assistants;  // in the assistants table's order

    bool operator==(const Config&) const = default;
};

// The text without white space at either end.
[[nodiscard]] std::string trim_white(std::string_view text);

// Whether `inner` is `outer` or lies inside it, compared whole component by
// whole component (/a/bc is not inside /a/b). Both are taken as given.
[[nodiscard]] bool is_within_path(const std::filesystem::path& inner, const std::filesystem::path& outer);

// 1 to 64 ASCII letters, digits, "-" and "_".
[[nodiscard]] VisibilityResult<void> check_project_id(std::string_view project_id);

// Trimmed; empty gives none; otherwise 1 to 64 id characters.
[[nodiscard]] VisibilityResult<std::optional<std::string>> check_automation_id(
    const std::optional<std::string>& text);

// The record in its declared key order (`v` always 1).
[[nodiscard]] nlohmann::ordered_json config_json(const Config& config);

// The file's exact text: two-space pretty JSON, no final line feed.
[[nodiscard]] std::string render_config_file(const Config& config);

// The record of a file's text, or the reader's description of its fault.
[[nodiscard]] std::expected<Config, std::string> parse_config_file(std::string_view text);

// The stored settings; none when the project has no visibility folder, no
// config.json, or one written for another project; io for anything else.
[[nodiscard]] VisibilityResult<std::optional<Config>> load_visibility_config(const std::filesystem::path& data_dir,
                                                                             std::string_view project_id);

// Writes config.json whole; the failure's text otherwise.
[[nodiscard]] std::expected<void, std::string> save_visibility_config(const std::filesystem::path& data_dir,
                                                                      std::string_view project_id,
                                                                      const Config& config);

// The path with links resolved, absolute, as text (invalid UTF-8 replaced);
// the system's failure when it doesn't exist.
[[nodiscard]] std::expected<std::string, std::error_code> canonical_path(const std::filesystem::path& path);

}  // namespace pellora::visibility
