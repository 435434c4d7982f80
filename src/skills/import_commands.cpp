/*
 * Brings a configuration zip into a scope in three commands: pick, review and apply. Picking reads
 * the file once, checks it and stores the contents in picked_zips() under a token, so the later
 * steps work on the checked contents and not on the file, which may have changed. The review
 * compares them with what the scope holds and can be asked again, for another scope too. The apply
 * takes the pick out of the store, writes skills, instructions, off list and shared files in that
 * order, and then refreshes open sessions even if it stopped part way.
 */
#include "skills/import_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/dialogs.hpp"
#include "sessions/instructions.hpp"
#include "sessions/instructions_refresh.hpp"
#include "sessions/session_runtime.hpp"
#include "skills/picked_zips.hpp"
#include "skills/scope_instructions.hpp"
#include "skills/shared_files.hpp"
#include "skills/skill_commands.hpp"
#include "skills/skill_install.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::skills {
namespace {

core::CommandError pick_again() { return core::command_error("not_found", "Pick the zip again."); }
core::CommandError refused(std::string message) { return core::command_error("refused", std::move(message)); }

std::string zip_over_cap() { return fmt::format("The zip is over {} MiB.", SkillLimits::archive_size / (1024 * 1024)); }

// Reads errno, so it must run right after the call that failed, before another call can change it.
std::string system_text() { return std::error_code(errno, std::system_category()).message(); }

// Whether the folder already holds anything a person put there (the
// desktop's .DS_Store and names that are no text don't count); a folder
// that can't be listed counts as empty.
bool holds_entries(const fs::path& folder) {
    DIR* handle = ::opendir(folder.c_str());
    if (!handle) return false;
    bool found = false;
    while (dirent* entry = ::readdir(handle)) {
        std::string_view name = entry->d_name;
        // "." and ".." are listed even in an empty folder, so without this test every folder would
        // seem to hold something.
        if (name == "." || name == ".." || name == ".DS_Store" || !core::is_valid_utf8(name)) continue;
        found = true;
        break;
    }
    ::closedir(handle);
    return found;
}

// The project's shared folder, made when missing; nothing for the personal
// scope or when it can't be a folder.
std::optional<fs::path> shared_folder_of(const ScopeRoot& target) {
    if (target.scope != Scope::Project) return std::nullopt;
    // The review calls this too, so merely looking at an import can make the project's shared
    // folder.
    return sessions::ensure_shared_folder(target.root / "shared");
}

json instructions_item(const std::string& text, const fs::path& root) {
    std::string now = read_scope_instructions(root);
    // Empty text counts as no instructions, hence "new". The zip's text is never empty when it is
    // set, so "same" always means that there really is equal text in place.
    std::string_view change = now.empty() ? "new" : now == text ? "same" : "replaces";
    return {{"kind", "instructions"},
            {"change", change},
            {"chars", core::char_count(text)},
            {"oldChars", core::char_count(now)},
            {"text", text}};
}

json skill_item(const ReadySkill& skill, const fs::path& root) {
    SkillFiles installed = read_folder_files(root / "skills" / skill.name);
    auto changes = compare_skill_files(skill.files, installed);
    auto differ = std::count_if(changes.begin(), changes.end(), [](const FileChange& c) { return c.change != "same"; });
    // "new" is asked first, because a skill that isn't installed would also show differences. With
    // files in place, a single one that isn't "same" makes it "changed".
    std::string_view change = installed.empty() ? "new" : differ > 0 ? "changed" : "same";
    return {{"kind", "skill"},
            {"name", skill.name},
            {"description", skill.description},
            {"argumentHint", skill.argument_hint ? json(*skill.argument_hint) : json(nullptr)},
            {"change", change},
            {"differ", differ},
            {"files", file_changes_json(changes)},
            {"bytes", total_bytes(skill.files)},
            {"skillMd", skill_md_text(skill.files)},
            {"oldSkillMd", lookup_skill_md(installed) ? json(skill_md_text(installed)) : json(nullptr)}};
}

json off_item(const std::vector<std::string>& names, const ScopeRoot& target) {
    // The personal scope reads no off list, so `adds` then holds all the names, but the change
    // "ignored" tells the page that none of them will be applied.
    std::vector<std::string> current = target.scope == Scope::Project ? read_off_list(target.root) : std::vector<std::string>{};
    json adds = json::array();
    // Keeps the names that aren't off yet: with "a" and "b" in the zip and "a" already off, `adds`
    // is just "b" and the change is "adds".
    for (const auto& name : names)
        if (std::find(current.begin(), current.end(), name) == current.end()) adds.push_back(name);
    std::string_view change = target.scope == Scope::Personal ? "ignored" : adds.empty() ? "same" : "adds";
    return {{"kind", "off"}, {"change", change}, {"names", names}, {"adds", std::move(adds)}};
}

// Says what the apply would do with the shared files. The two "refused" answers come from the same
// conditions that make apply_picked stop before it writes anything, so the person learns of them
// in time.
json shared_item(const std::map<std::string, std::string>& shared, const ScopeRoot& target,
                 const std::optional<fs::path>& folder) {
    std::uint64_t bytes = 0;
    for (const auto& [path, content] : shared) bytes += content.size();
    json item{{"kind", "shared"}, {"files", shared.size()}, {"bytes", bytes}};
    if (target.scope == Scope::Personal) {
        item.update({{"change", "ignored"}, {"adds", 0}, {"replaces", json::array()}, {"same", 0}});
        return item;
    }
    if (!folder) {
        item.update({{"change", "refused"}, {"why", "This project has no shared folder on this computer."}});
        return item;
    }
    auto statuses = compare_shared_files(*folder, shared);
    if (!statuses) {
        item.update({{"change", "refused"}, {"why", statuses.error()}});
        return item;
    }
    std::size_t adds = 0, same = 0;
    json replaces = json::array(), changed = json::array(), added = json::array();
    for (const auto& [path, status] : *statuses) {
        // at() throws for an unknown path, so this relies on compare_shared_files answering only
        // with paths that it was given.
        std::uint64_t size = shared.at(path).size();
        if (status == SharedStatus::Same) ++same;
        if (status == SharedStatus::New) {
            ++adds;
            added.push_back({{"path", path}, {"bytes", size}, {"change", "added"}});
        }
        if (status == SharedStatus::Replaces) {
            replaces.push_back(path);
            changed.push_back({{"path", path}, {"bytes", size}, {"change", "changed"}});
        }
    }
    std::string_view change;
    // The gravest change names the whole: one replaced file is enough for "replaces". Two new
    // files and one equal give "adds"; only equal ones give "same". When all are new, the folder's
    // other contents decide: "adds" if there are some, "new" if there are none.
    if (!replaces.empty()) change = "replaces";
    else if (same > 0) change = adds > 0 ? "adds" : "same";
    else change = holds_entries(*folder) ? "adds" : "new";
    // Replaced files go first in the list and new ones after them, as the replaced ones lose
    // something. Equal files are only counted.
    for (auto& entry : added) changed.push_back(std::move(entry));
    item.update({{"change", change}, {"adds", adds}, {"replaces", std::move(replaces)}, {"same", same},
                 {"list", std::move(changed)}});
    return item;
}

// Lists an item only for the parts the zip really holds, in the fixed order instructions, skills,
// off list, shared files. Absent values become null, so the page finds the same keys in each
// answer.
json review_object(const PickedZip& picked, const ScopeRoot& target, const std::optional<fs::path>& folder,
                   std::string_view scope, std::string_view token) {
    const ConfigZip& zip = picked.zip;
    json items = json::array();
    if (zip.instructions) items.push_back(instructions_item(*zip.instructions, target.root));
    for (const auto& skill : zip.skills) items.push_back(skill_item(skill, target.root));
    if (!zip.off.empty()) items.push_back(off_item(zip.off, target));
    if (!zip.shared.empty()) items.push_back(shared_item(zip.shared, target, folder));
    return json{{"bytes", zip.bytes},
                {"entries", zip.entries},
                {"exportedAt", zip.exported_at ? json(*zip.exported_at) : json(nullptr)},
                {"fileName", picked.file_name},
                {"items", std::move(items)},
                {"kind", zip.kind ? json(*zip.kind) : json(nullptr)},
                {"scope", scope},
                {"token", token}};
}

// Gives "a, b" for two names and an empty string for none.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The apply's steps after the token is spent: the answer, or the reason it
// stopped, which says how far it got.
std::expected<json, std::string> apply_picked(const ConfigZip& zip, const ScopeRoot& target,
                                              const std::optional<fs::path>& folder) {
    const bool project = target.scope == Scope::Project;
    const bool writes_shared = project && !zip.shared.empty();
    SharedStatuses statuses;
    // Compared before the first write, so a shared folder that is missing or can't take the files
    // stops the import while nothing has been changed. The statuses are kept for the last step and
    // not worked out again.
    if (writes_shared) {
        if (!folder) return std::unexpected("nothing was imported: this project has no shared folder on this computer");
        auto compared = compare_shared_files(*folder, zip.shared);
        if (!compared) return std::unexpected("nothing was imported: " + compared.error());
        statuses = std::move(*compared);
    }

    std::vector<std::string> installed;
    for (const auto& skill : zip.skills) {
        SkillFiles present = read_folder_files(target.root / "skills" / skill.name);
        auto changes = compare_skill_files(skill.files, present);
        // Skips a skill whose installed copy equals the zip's. The emptiness test is needed
        // because all_of is true for an empty list, and a skill that isn't there must go on to the
        // install.
        if (!present.empty() &&
            std::all_of(changes.begin(), changes.end(), [](const FileChange& c) { return c.change == "same"; }))
            continue;
        // A failure undoes nothing: skills installed earlier in this loop stay, and the message
        // names them. Ones skipped as equal aren't named, since nothing was written for them.
        if (auto done = install_skill_files(target.root / "skills", skill); !done)
            return std::unexpected(fmt::format("{} couldn’t be installed ({}); {}", skill.name, done.error(),
                                               installed.empty() ? std::string("nothing was imported")
                                                                 : "already imported: " + joined(installed)));
        installed.push_back(skill.name);
    }

    bool wrote_instructions = false;
    // Equal text isn't written again, and "instructions" in the answer is then false. A zip
    // without instructions leaves the scope's own in place.
    if (zip.instructions && read_scope_instructions(target.root) != *zip.instructions) {
        if (auto written = write_scope_instructions(target.root, *zip.instructions, std::nullopt); !written)
            return std::unexpected(written.error().message);
        wrote_instructions = true;
    }

    std::vector<std::string> turned_off;
    if (project && !zip.off.empty()) {
        std::vector<std::string> current = read_off_list(target.root);
        // Only adds to the off list: a skill that is off here but not in the zip stays off. Names
        // already off aren't reported as turned off.
        for (const auto& name : zip.off) {
            if (std::find(current.begin(), current.end(), name) != current.end()) continue;
            if (auto set = set_skill_off(target.root, name, true); !set) return std::unexpected(set.error());
            turned_off.push_back(name);
        }
    }

    // Null says that shared files weren't part of this import, while zeros in both counts say that
    // they were all equal.
    json shared = nullptr;
    if (writes_shared) {
        std::error_code ignored;
        // A failure here doesn't end the import by itself; the loop goes by what write_shared_file
        // answers.
        fs::create_directories(*folder, ignored);
        std::size_t added = 0, replaced = 0;
        // Shared files come last, so a stop here can say that the skills and instructions are in.
        // Files written before the stop stay.
        for (const auto& [path, status] : statuses) {
            if (status == SharedStatus::Same) continue;
            if (auto written = write_shared_file(*folder, path, zip.shared.at(path)); !written)
                return std::unexpected(fmt::format(
                    "the shared files stopped part way ({}); the skills and instructions were imported", written.error()));
            // The conditional picks which counter goes up: two new files and one replaced give
            // added 2 and replaced 1. Equal files have left the loop already.
            ++(status == SharedStatus::New ? added : replaced);
        }
        shared = {{"added", added}, {"replaced", replaced}};
    }
    return json{{"instructions", wrote_instructions}, {"off", turned_off}, {"shared", std::move(shared)},
                {"skills", installed}};
}

}  // namespace

core::CommandResult<json> skills_import_pick_body(const sessions::SessionRuntime& rt) {
    if (!rt.dialogs) return std::unexpected(core::command_error("internal", "This program shows no file dialogs."));
    auto chosen = rt.dialogs->open_file({"Zip", {"zip"}});
    if (!chosen) return std::unexpected(core::command_error("usage", chosen.error()));
    // A cancelled dialog is an answer, null, and not an error.
    if (!*chosen) return json(nullptr);
    const fs::path& path = **chosen;
    std::string last = path.filename().string();
    // The name goes into json, which throws on invalid UTF-8 when it is written out, while a file
    // name on disk can hold any bytes. Such a name is shown as "config.zip"; the file is still
    // opened by its real path.
    std::string file_name = !last.empty() && core::is_valid_utf8(last) ? last : "config.zip";

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(refused("Couldn’t read the zip: " + system_text()));
    // Asked before the open, because opening a named pipe for reading would wait until someone
    // writes to it.
    if (!S_ISREG(info.st_mode)) return std::unexpected(refused("That isn’t a file."));
    if (static_cast<std::uint64_t>(info.st_size) > SkillLimits::archive_size)
        return std::unexpected(refused(zip_over_cap()));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(refused("Couldn’t read the zip: " + system_text()));
    // The file may have grown since stat, so the size is judged again on what was read. One byte
    // above the cap is enough to see that it is too big, without reading the rest.
    auto bytes = core::read_descriptor(fd, SkillLimits::archive_size + 1);
    ::close(fd);
    if (!bytes) return std::unexpected(refused("Couldn’t read the zip: " + bytes.error().message()));
    if (bytes->size() > SkillLimits::archive_size) return std::unexpected(refused(zip_over_cap()));

    auto checked = check_config_zip(*bytes);
    // A zip that fails the check is an ordinary answer with its reasons and no token, so the page
    // can list them. Nothing goes into picked_zips() then.
    if (!checked) return json{{"fileName", file_name}, {"refusals", refusals_json(checked.error())}};
    std::string token = picked_zips().replace_all({std::move(*checked), file_name});
    return json{{"fileName", file_name}, {"token", token}};
}

core::CommandResult<json> skills_import_review_body(const sessions::SessionRuntime& rt, std::string_view token,
                                                    std::string_view project_id, std::string_view scope) {
    ScopeRoot target = PELLORA_TRY(scope_root(rt, project_id, scope));
    json review;
    // The pick is only looked at, so the same token still works for another review or the apply.
    // `review` is filled only inside the call, which is why `found` must be asked before it is
    // returned.
    bool found = picked_zips().with(token, [&](const PickedZip& picked) {
        review = review_object(picked, target, shared_folder_of(target), scope, token);
    });
    if (!found) return std::unexpected(pick_again());
    return review;
}

core::CommandResult<json> skills_import_apply_body(sessions::SessionRuntime& rt, std::string_view token,
                                                   std::string_view project_id, std::string_view scope) {
    ScopeRoot target = PELLORA_TRY(scope_root(rt, project_id, scope));
    std::optional<fs::path> folder = shared_folder_of(target);
    // Taking the pick spends the token, so a second apply with it is told to pick again. It comes
    // after scope_root, so a bad project or scope returns with the pick still in place. From here
    // on even a failed import needs a new pick.
    auto picked = picked_zips().take(token);
    if (!picked) return std::unexpected(pick_again());
    auto applied = apply_picked(picked->zip, target, folder);
    // Also after a stop part way: the sessions see what was written.
    sessions::refresh_open_sessions_instructions(rt, refresh_target(target.scope, project_id));
    // The reason is set into a sentence, which is why those written in apply_picked start in lower
    // case and have no full stop.
    if (!applied) return std::unexpected(core::command_error("io", fmt::format("The import stopped: {}.", applied.error())));
    return std::move(*applied);
}

}  // namespace pellora::skills
