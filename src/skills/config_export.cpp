/*
 * Gathers a scope's instructions, off list and skills from disk, counts them, checks the counts
 * against the archive limits and builds the zip in memory. A skill that can't be read is left out
 * with its reason, whereas a shared file that can't be read fails the whole build. The collected
 * scope is handed from step to step by the caller; the build doesn't call check_export_caps itself
 * but puts the finished zip through check_config_zip.
 */
#include "skills/config_export.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/json_helpers.hpp"
#include "core/text.hpp"
#include "skills/config_zip.hpp"
#include "skills/skill_scopes.hpp"
#include "skills/zip_writer.hpp"

namespace fs = std::filesystem;

namespace pellora::skills {
namespace {

// Two-space layout with sorted keys and no final line feed, as both the
// manifest and the archive's config.json are written.
std::string pretty(const nlohmann::json& value) { return core::dump_json(value, 2); }

}  // namespace

// A folder that can't be opened gives the same empty list as one without skills. The leading-dot
// test also drops "." and "..".
std::vector<std::string> skill_folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* handle = ::opendir(folder.c_str());
    if (!handle) return names;
    while (dirent* entry = ::readdir(handle)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || !core::is_valid_utf8(name)) continue;
        if (is_real_folder(folder / name)) names.push_back(std::move(name));
    }
    ::closedir(handle);
    // readdir promises no order; sorting makes the order of skills in the archive repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

ScopeExport collect_scope_export(const fs::path& root, ExportKind kind) {
    ScopeExport out;
    // Empty instructions stay unset, so they are neither counted nor written as AGENTS.md.
    if (std::string text = read_scope_instructions(root); !text.empty()) out.instructions = std::move(text);
    if (kind == ExportKind::Project) out.off = read_off_list(root);
    for (const auto& name : skill_folder_names(root / "skills")) {
        auto read = read_skill_folder(root / "skills" / name, name);
        if (read) out.skills.push_back(std::move(*read));
        else out.left_out.push_back({name, read.error().front().why});
    }
    return out;
}

// Counts archive entries without the manifest: two skills of three files each, instructions and an
// off list make 8. The off list adds an entry but no bytes.
ExportCounts export_counts(const ScopeExport& scope) {
    ExportCounts counts;
    for (const auto& skill : scope.skills) {
        counts.files += skill.files.size();
        counts.bytes += total_bytes(skill.files);
    }
    if (scope.instructions) {
        counts.files += 1;
        counts.bytes += scope.instructions->size();
    }
    if (!scope.off.empty()) counts.files += 1;
    return counts;
}

std::optional<std::string> check_export_caps(const FolderListing& shared, const ExportCounts& counts) {
    // Comes first because the counts of a partial listing would be too low to judge by.
    if (shared.unreadable || shared.truncated) return "Part of the shared folder couldn’t be read.";
    // Equality is refused to leave room for the manifest: with a limit of 100, 99 files pass and
    // become 100 entries.
    if (counts.files + shared.files.size() >= SkillLimits::archive_entries)
        return fmt::format("An export holds at most {} files.", SkillLimits::archive_entries);
    if (counts.bytes + shared.bytes > SkillLimits::archive_size)
        return fmt::format("An export holds at most {} MiB.", SkillLimits::archive_size / (1024 * 1024));
    return std::nullopt;
}

core::CommandResult<BuiltExport> build_export_archive(const ScopeExport& scope, ExportKind kind,
                                                      std::uint64_t exported_at, const fs::path& shared_dir,
                                                      const FolderListing* shared) {
    // A null `shared` means that nothing of the shared folder goes in; an empty listing likewise
    // leaves `sharedFiles` out of the manifest.
    const std::uint64_t shared_count = shared ? shared->files.size() : 0;
    nlohmann::json manifest{{"exportedAt", exported_at},
                            {"format", "pellora-agent-config"},
                            {"kind", kind == ExportKind::Personal ? "personal" : "project"},
                            {"version", 1}};
    if (shared_count > 0) manifest["sharedFiles"] = shared_count;
    std::vector<ZipEntry> entries{{"pellora-config.json", pretty(manifest)}};
    if (scope.instructions) entries.push_back({"AGENTS.md", *scope.instructions});
    if (kind == ExportKind::Project && !scope.off.empty())
        entries.push_back({"config.json", pretty({{"skills", {{"off", scope.off}}}})});
    for (const auto& skill : scope.skills)
        for (const auto& [path, bytes] : skill.files) entries.push_back({fmt::format("skills/{}/{}", skill.name, path), bytes});
    if (shared)
        for (const auto& file : shared->files) {
            auto fd = open_regular_file(shared_dir / file.path);
            // When the open failed, this holds only an empty error, which is why the message below
            // takes its reason from `fd` in that case.
            core::IoResult<std::string> bytes = fd ? core::read_descriptor(*fd, SkillLimits::shared_total + 1)
                                                   : std::unexpected(std::error_code());
            // Closed before the result is judged, so the error return doesn't leak the descriptor.
            if (fd) ::close(*fd);
            if (!fd || !bytes)
                return std::unexpected(core::command_error(
                    "io", fmt::format("shared/{} couldn’t be read ({})", file.path, fd ? bytes.error().message() : fd.error())));
            entries.push_back({"shared/" + file.path, std::move(*bytes)});
        }
    auto written = write_zip(entries);
    if (!written) return std::unexpected(core::command_error("io", written.error()));
    // Judges the archive as really built, since files may have changed after they were listed and
    // counted; the first refusal becomes the message.
    if (auto checked = check_config_zip(*written); !checked)
        return std::unexpected(core::command_error(
            "too_big", fmt::format("This config can’t be exported as one zip: {}", zip_refusal_text(checked.error().front()))));
    return BuiltExport{std::move(*written), shared_count};
}

}  // namespace pellora::skills
