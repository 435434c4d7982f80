#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::skills {

// The largest instructions text a save takes, in bytes as sent.
inline constexpr std::size_t instructions_save_cap = 256 * 1024;

struct InstructionsRefusal {
    bool changed = false;  // the file on disk is not the base the person edited
    std::string message;
};

// Saves a scope's AGENTS.md: line feeds only, trailing white space dropped,
// one final line feed, or empty for blank text. With a base, nothing is
// written when the file's trimmed text is no longer the trimmed base.
[[nodiscard]] std::expected<void, InstructionsRefusal> write_scope_instructions(
    const std::filesystem::path& root, std::string_view text, const std::optional<std::string>& base);

}  // namespace pellora::skills
