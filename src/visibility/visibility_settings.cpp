/*
 * Reads and changes a project's stored visibility settings. The two setters each own half of the
 * fields: they check their arguments first, then take the visibility lock, load what is stored,
 * carry the other setter's half over into a new Config and finish in a shared save step. That step
 * writes the file, lets go of the lock and only then sends the change notice. The getter takes no
 * lock.
 */
#include "visibility/visibility_settings.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "providers/assistants/assistants.hpp"
#include "sessions/runtime/visibility_views.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/visibility_lock.hpp"

namespace fs = std::filesystem;

namespace pellora::visibility {
namespace {

// The caller passes in the lock it already holds, so its load and this save form one critical
// section. When saving fails, no notice goes out and the caller's unique_lock releases the mutex
// on return.
VisibilityResult<Config> save_and_announce(const sessions::SessionRuntime& rt, std::unique_lock<std::mutex>& lock,
                                           std::string_view project_id, Config config) {
    if (auto saved = save_visibility_config(rt.data_dir, project_id, config); !saved)
        return std::unexpected(io_visibility_error(saved.error()));
    // Unlocking comes before the notice so that whatever reacts to it can take the same
    // non-recursive mutex without deadlocking.
    lock.unlock();
    sessions::notify_visibility_changed(rt, project_id);
    return config;
}

}  // namespace

VisibilityResult<std::optional<Config>> visibility_config_get(const fs::path& data_dir, std::string_view project_id) {
    if (auto checked = check_project_id(project_id); !checked) return std::unexpected(checked.error());
    return load_visibility_config(data_dir, project_id);
}

VisibilityResult<std::optional<std::string>> resolve_site_folder(const std::optional<std::string>& given,
                                                                 const std::optional<std::string>& stored,
                                                                 const fs::path& data_dir) {
    if (!given) return std::nullopt;
    std::string text = trim_white(*given);
    // Text of nothing but white space counts as clearing the folder, just like no text at all.
    if (text.empty()) return std::nullopt;
    // What was stored stays as stored, even when that folder is gone now.
    if (stored && text == *stored) return text;
    // A relative path would depend on the working directory of this process, so it is refused
    // before it is resolved.
    if (!text.starts_with('/'))
        return std::unexpected(visibility_error("invalid", "Choose the site folder with its full path."));
    auto resolved = canonical_path(text);
    if (!resolved)
        return std::unexpected(visibility_error("folder_missing", "That folder isn\u2019t there. Choose it again."));
    // The error_code overload doesn't throw; a failed lookup yields false and ends in the same
    // refusal as a plain file.
    std::error_code ec;
    if (!fs::is_directory(*resolved, ec))
        return std::unexpected(visibility_error(
            "invalid", "That\u2019s a file, not a folder. Choose the folder that holds your site."));
    // The checks from here on use the resolved path rather than the typed text, so another
    // spelling of the same folder gets the same verdict.
    if (fs::path(*resolved) == fs::path("/"))
        return std::unexpected(
            visibility_error("invalid", "Choose the folder that holds your site, not the whole disk."));
    // Refuses overlap in both directions: with data in /home/a/data, both the parent /home/a and
    // the child /home/a/data/x are turned down.
    if (auto data = canonical_path(data_dir);
        data && (is_within_path(*resolved, *data) || is_within_path(*data, *resolved)))
        return std::unexpected(visibility_error(
            "invalid", "That folder holds pellora\u2019s own data. Choose the folder that holds your site."));
    return std::move(*resolved);
}

VisibilityResult<Config> visibility_config_set(const sessions::SessionRuntime& rt, std::string_view project_id,
                                               const std::optional<std::string>& automation_id,
                                               const std::optional<std::string>& site_folder) {
    if (auto checked = check_project_id(project_id); !checked) return std::unexpected(checked.error());
    auto automation = check_automation_id(automation_id);
    if (!automation) return std::unexpected(automation.error());

    // Taken before the load: otherwise two setters could read the same old settings, and the later
    // save would undo the earlier one's half.
    std::unique_lock lock(visibility_lock());
    auto stored = load_visibility_config(rt.data_dir, project_id);
    if (!stored) return std::unexpected(stored.error());
    auto folder = resolve_site_folder(site_folder, *stored ? (*stored)->site_folder : std::nullopt, rt.data_dir);
    if (!folder) return std::unexpected(folder.error());

    Config config;
    config.project_id = std::string(project_id);
    config.automation_id = std::move(*automation);
    config.site_folder = std::move(*folder);
    // This setter replaces the whole Config, so answers fields not copied here would be lost. On a
    // project's first save there is nothing to copy and they keep their defaults.
    if (*stored) {
        config.answers_automation_id = (*stored)->answers_automation_id;
        config.assistants = (*stored)->assistants;
    }
    return save_and_announce(rt, lock, project_id, std::move(config));
}

VisibilityResult<Config> visibility_answers_set(const sessions::SessionRuntime& rt, std::string_view project_id,
                                                const std::optional<std::string>& answers_automation_id,
                                                const std::vector<std::string>& assistants) {
    if (auto checked = check_project_id(project_id); !checked) return std::unexpected(checked.error());
    auto automation = check_automation_id(answers_automation_id);
    if (!automation) return std::unexpected(automation.error());
    auto rows = providers::assistant_rows();
    // The first unknown id refuses the whole call before anything is locked or written. Only its
    // first part, cut by first_chars at 40, goes into the message and details.
    for (const auto& id : assistants) {
        if (std::ranges::any_of(rows, [&](const auto& row) { return row.id == id; })) continue;
        std::string shown = core::first_chars(id, 40);
        return std::unexpected(visibility_error("invalid", "\u201c" + shown + "\u201d isn\u2019t an assistant pellora asks.",
                                                nlohmann::json{{"assistant", shown}}));
    }
    // Walks the known rows rather than the given ids, which puts the result in table order and
    // drops duplicates: with rows a, b, c, the input c, a, c is stored as a, c.
    std::vector<std::string> chosen;
    for (const auto& row : rows)
        if (std::ranges::any_of(assistants, [&](const std::string& id) { return id == row.id; }))
            chosen.emplace_back(row.id);

    std::unique_lock lock(visibility_lock());
    auto stored = load_visibility_config(rt.data_dir, project_id);
    if (!stored) return std::unexpected(stored.error());
    Config config;
    config.project_id = std::string(project_id);
    if (*stored) {
        config.automation_id = (*stored)->automation_id;
        config.site_folder = (*stored)->site_folder;
    }
    config.answers_automation_id = std::move(*automation);
    config.assistants = std::move(chosen);
    return save_and_announce(rt, lock, project_id, std::move(config));
}

}  // namespace pellora::visibility
