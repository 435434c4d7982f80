/*
 * Previews and writes the export of a scope's configuration. Both commands resolve the scope to a
 * root folder and collect its instructions, skills and off list from there; a project may add the
 * files of its shared folder. The preview only reports, while the export asks for a target,
 * repeats the collecting, builds the archive in memory and writes it in one go. Nothing is carried
 * from one command to the other, so the export can differ from an earlier preview when the files
 * have changed between them.
 */
#include "skills/export_commands.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/dialogs.hpp"
#include "sessions/session_runtime.hpp"
#include "skills/config_export.hpp"
#include "skills/skill_commands.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::skills {
namespace {

ExportKind export_kind(Scope scope) { return scope == Scope::Personal ? ExportKind::Personal : ExportKind::Project; }

// The project's shared folder when it is a folder, links followed; nothing
// is made here, as an export only reads.
std::optional<fs::path> existing_shared_folder(const ScopeRoot& target) {
    if (target.scope != Scope::Project) return std::nullopt;
    fs::path shared = target.root / "shared";
    struct stat info {};
    // A missing folder, a link that leads nowhere and a plain file named "shared" all count as
    // having no shared folder, which is no error for an export.
    if (::stat(shared.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return shared;
}

json left_out_json(const std::vector<LeftOutSkill>& left_out) {
    json out = json::array();
    for (const auto& skill : left_out) out.push_back({{"name", skill.name}, {"why", skill.why}});
    return out;
}

}  // namespace

// The test is exact: "team.zip" is kept, while "a/team.zip", "team.ZIP" and an empty name give the
// default. Refusing both slashes keeps the proposal a bare name without folders.
std::string export_file_name(std::string_view file_name) {
    if (file_name.size() >= 4 && file_name.ends_with(".zip") && file_name.find('/') == std::string_view::npos &&
        file_name.find('\\') == std::string_view::npos)
        return std::string(file_name);
    return "pellora-agent-config.zip";
}

core::CommandResult<json> skills_export_preview_body(const sessions::SessionRuntime& rt, std::string_view project_id,
                                                     std::string_view scope) {
    PELLORA_TRY_VOID(parse_scope(scope));
    ScopeRoot target = PELLORA_TRY(scope_root(rt, project_id, scope));
    ScopeExport collected = collect_scope_export(target.root, export_kind(target.scope));
    ExportCounts counts = export_counts(collected);
    // Stays null for the personal scope and for a project without a shared folder, which the page
    // can tell apart from a folder with zero files.
    json shared = nullptr;
    if (auto folder = existing_shared_folder(target)) {
        FolderListing listing = list_folder_files(*folder);
        // Here a breach of the caps is only reported under "unfit", because the person may still
        // export without the shared files. skills_export_body turns the same reason into an error.
        auto unfit = check_export_caps(listing, counts);
        shared = {{"bytes", listing.bytes},
                  {"files", listing.files.size()},
                  {"leftOut", refusals_json(listing.refusals)},
                  {"unfit", unfit ? json(*unfit) : json(nullptr)}};
    }
    json skills = json::array();
    for (const auto& skill : collected.skills) skills.push_back(skill.name);
    // "empty" looks only at instructions, skills and the off list. It can be true while "shared"
    // lists files, and an export that includes those can still go ahead.
    return json{{"bytes", counts.bytes},
                {"empty", !collected.instructions && collected.skills.empty() && collected.off.empty()},
                {"files", counts.files},
                {"instructions", collected.instructions ? json(core::char_count(*collected.instructions)) : json(nullptr)},
                {"leftOut", left_out_json(collected.left_out)},
                {"off", collected.off},
                {"scope", scope},
                {"shared", std::move(shared)},
                {"skills", std::move(skills)}};
}

core::CommandResult<json> skills_export_body(const sessions::SessionRuntime& rt, std::string_view project_id,
                                             std::string_view scope, std::string_view file_name, bool include_shared) {
    if (!rt.dialogs) return std::unexpected(core::command_error("internal", "This program shows no file dialogs."));
    // The dialog comes first: a cancel answers null whatever else is wrong.
    auto chosen = rt.dialogs->save_file(export_file_name(file_name), {"Zip", {"zip"}});
    // The dialog has three outcomes: an error, no path when it was cancelled, or a path. Both
    // tests are needed before the double dereference below.
    if (!chosen) return std::unexpected(core::command_error("usage", chosen.error()));
    if (!*chosen) return json(nullptr);
    const fs::path path = **chosen;

    PELLORA_TRY_VOID(parse_scope(scope));
    ScopeRoot target = PELLORA_TRY(scope_root(rt, project_id, scope));
    ScopeExport collected = collect_scope_export(target.root, export_kind(target.scope));
    // The listing is set exactly when this folder is, so the builder gets either both or an empty
    // path with a null listing.
    std::optional<fs::path> shared_dir = include_shared ? existing_shared_folder(target) : std::nullopt;
    std::optional<FolderListing> listing;
    if (shared_dir) listing = list_folder_files(*shared_dir);
    // A shared folder whose entries were all refused has no files in its listing and doesn't save
    // the export from being empty.
    if (!collected.instructions && collected.skills.empty() && collected.off.empty() &&
        (!listing || listing->files.empty()))
        return std::unexpected(core::command_error("empty", "There’s nothing to export yet."));
    // Asked before build_export_archive reads the shared files, so a set that is too big is turned
    // down without loading it.
    if (listing)
        if (auto reason = check_export_caps(*listing, export_counts(collected)))
            return std::unexpected(
                core::command_error("too_big", "The shared files can’t go in the zip: " + *reason));

    BuiltExport built = PELLORA_TRY(build_export_archive(collected, export_kind(target.scope), core::now_millis(),
                                                         shared_dir.value_or(fs::path()),
                                                         listing ? &*listing : nullptr));
    // Through a temporary file renamed over the target, so that a failed
    // write leaves the file it would have replaced as it was.
    if (auto written = core::write_file_atomic(path, built.bytes); !written)
        return std::unexpected(core::io_error_value(written.error()));
    // "bytes" is the size of the zip as written, and "sharedFiles" is the builder's own count,
    // which stays 0 without a listing.
    return json{{"bytes", built.bytes.size()},
                {"path", path.string()},
                {"sharedFiles", built.shared_files},
                {"skills", collected.skills.size()}};
}

}  // namespace pellora::skills
