#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command_error.hpp"
#include "skills/skill_folder.hpp"

namespace pellora::skills {

// The names of a folder's entries that are real folders with valid text
// names not beginning with "."; anything unreadable is passed over.
[[nodiscard]] std::vector<std::string> skill_folder_names(const std::filesystem::path& folder);

struct LeftOutSkill {
    std::string name;
    std::string why;
};

// What a scope root gives an export.
struct ScopeExport {
    std::optional<std::string> instructions;
    std::vector<std::string> off;  // always empty for the personal scope
    std::vector<ReadySkill> skills;
    std::vector<LeftOutSkill> left_out;
};

enum class ExportKind { Personal, Project };

[[nodiscard]] ScopeExport collect_scope_export(const std::filesystem::path& root, ExportKind kind);

struct ExportCounts {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};
[[nodiscard]] ExportCounts export_counts(const ScopeExport& scope);

// Why the shared files can't join the rest in one archive, if they can't.
[[nodiscard]] std::optional<std::string> check_export_caps(const FolderListing& shared, const ExportCounts& counts);

struct BuiltExport {
    std::string bytes;
    std::uint64_t shared_files = 0;
};

// The archive of a scope (and of the listed shared files, read now from
// `shared_dir`), checked with the import's own check before anyone writes it.
[[nodiscard]] core::CommandResult<BuiltExport> build_export_archive(const ScopeExport& scope, ExportKind kind,
                                                                    std::uint64_t exported_at,
                                                                    const std::filesystem::path& shared_dir,
                                                                    const FolderListing* shared);

}  // namespace pellora::skills
