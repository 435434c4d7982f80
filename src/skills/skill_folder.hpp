#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/files.hpp"

namespace pellora::skills {

// Bounds shared by the skill readers and the configuration archives.
struct SkillLimits {
    static constexpr std::uint64_t skill_bytes = 20ull * 1024 * 1024;
    static constexpr std::size_t skill_files = 1000;
    static constexpr std::uint64_t archive_size = 100ull * 1024 * 1024;
    static constexpr std::uint64_t shared_total = 200ull * 1024 * 1024;
    static constexpr std::size_t archive_entries = 5000;
    static constexpr std::uint64_t text_file = 256 * 1024;
    static constexpr int folder_depth = 16;
};

// Relative path ("a/b.txt") → bytes, ordered by the bytes of the path.
using SkillFiles = std::map<std::string, std::string>;

struct SkillRefusal {
    std::string path;
    std::string kind;  // skill, name, link, special, count, size
    std::string why;
};

struct ReadySkill {
    std::string name;
    std::string description;
    std::optional<std::string> argument_hint;
    bool manual = false;
    SkillFiles files;
};

struct FileChange {
    std::string path;
    std::string change;  // added, changed, same, removed
    std::uint64_t bytes = 0;
};

struct ListedFile {
    std::string path;
    std::uint64_t size = 0;
};

struct FolderListing {
    std::vector<ListedFile> files;
    std::vector<SkillRefusal> refusals;
    std::uint64_t bytes = 0;
    bool unreadable = false;
    bool truncated = false;
};

// 1 to 64 bytes of a–z, 0–9 and "-".
[[nodiscard]] bool is_skill_name(std::string_view name);

// One path component: 1–255 bytes, not "." or "..", no "/", ":", "\" and no
// C0/C1 control character.
[[nodiscard]] bool is_safe_file_name(std::string_view name);

using FrontMatter = std::vector<std::pair<std::string, std::string>>;

// The key/value pairs between the two "---" lines, or nothing.
[[nodiscard]] std::optional<FrontMatter> parse_front_matter(std::string_view text);
[[nodiscard]] std::optional<std::string> front_matter_value(const FrontMatter& pairs, std::string_view key);

// Exists, is a folder, and is not a link (the path itself is not followed).
[[nodiscard]] bool is_real_folder(const std::filesystem::path& path);

// Opens for reading without following a final link and without blocking on
// a pipe; anything but a regular file is refused ("not a regular file").
// Answers an owned descriptor.
[[nodiscard]] std::expected<int, std::string> open_regular_file(const std::filesystem::path& path);

// The strict walk and check: a skill whole, or why not.
[[nodiscard]] std::expected<ReadySkill, std::vector<SkillRefusal>> read_skill_folder(const std::filesystem::path& dir,
                                                                                   std::string_view name);
[[nodiscard]] std::expected<ReadySkill, SkillRefusal> check_skill_folder(std::string_view name, SkillFiles files);

// The lenient reader and the listing walk.
[[nodiscard]] SkillFiles read_folder_files(const std::filesystem::path& dir);
[[nodiscard]] FolderListing list_folder_files(const std::filesystem::path& dir);

[[nodiscard]] const std::string* lookup_skill_md(const SkillFiles& files);
[[nodiscard]] std::uint64_t total_bytes(const SkillFiles& files);
[[nodiscard]] std::vector<FileChange> compare_skill_files(const SkillFiles& next, const SkillFiles& installed);
[[nodiscard]] nlohmann::json file_changes_json(const std::vector<FileChange>& changes);
[[nodiscard]] std::string skill_md_text(const SkillFiles& files);
[[nodiscard]] nlohmann::json refusals_json(const std::vector<SkillRefusal>& refusals);
[[nodiscard]] std::vector<std::string> refusal_lines(const std::vector<SkillRefusal>& refusals);

// Bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The head of a text file: at most `limit` characters (links followed, CRLF
// folded, NULs dropped, trimmed). Nothing for a missing, non-regular or blank
// file; `cut` tells whether the text was shortened.
struct TextHead {
    std::string text;
    bool cut = false;
};
[[nodiscard]] std::optional<TextHead> read_text_head(const std::filesystem::path& path,
                                                     std::optional<std::size_t> limit);

}  // namespace pellora::skills
