#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pellora::visibility {

enum class SiteKind { Plain, Git };

// A file's content at its base: none when the file isn't there, its bytes,
// or why it can't be read. A git site folder is read at `revision`, never
// from its working folder.
using Base = std::expected<std::optional<std::string>, std::string>;
[[nodiscard]] Base read_base(const std::filesystem::path& site, SiteKind kind, const std::string& revision,
                             const std::string& file);

// Why a stored change no longer fits its site file.
struct Misfit {
    std::string reason;  // path, git, gone, changed, exists
    std::string message;

    bool operator==(const Misfit&) const = default;
};

// Whether the change's file still holds its base (or is still absent for a
// create); never fails: whatever can't be read is a misfit.
[[nodiscard]] std::optional<Misfit> check_change_fit(const std::filesystem::path& site, SiteKind kind,
                                                     const std::string& revision, const nlohmann::json& change);

// After check_no_links_along answered: the file's bytes when it exists, the
// system's text when it can't be read, none when it doesn't exist.
[[nodiscard]] Base read_if_present(bool exists, const std::filesystem::path& site, const std::string& file);

}  // namespace pellora::visibility
