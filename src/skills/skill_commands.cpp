/*
 * Resolves project ids and scope words to folders, and builds the answers for a project's skills
 * page and its off switch. Both commands pass through project_skill_roots, which is why the code
 * after it uses the project root without testing it. The page gathers its parts from the skill
 * scan, the scope files, the shared folder and the session records, and writes nothing. The off
 * switch writes first, then refreshes the project's open sessions.
 */
#include "skills/skill_commands.hpp"

#include "core/text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/try.hpp"
#include "sessions/instructions_refresh.hpp"
#include "sessions/session_load.hpp"
#include "sessions/session_runtime.hpp"
#include "skills/skill_folder.hpp"
#include "skills/skill_scopes.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::skills {

// A successful result always holds a project root, and callers dereference roots.project on the
// strength of that. The built-in root stays optional and must still be tested.
core::CommandResult<SkillRoots> project_skill_roots(const sessions::SessionRuntime& rt, std::string_view project_id) {
    auto roots = skill_roots(rt.data_dir, rt.builtin_skills_dir(), project_id);
    if (!roots.project) return std::unexpected(core::command_error("usage", "Not a project id."));
    return roots;
}

core::CommandResult<ScopeRoot> scope_root(const sessions::SessionRuntime& rt, std::string_view project_id,
                                          std::string_view scope) {
    auto roots = PELLORA_TRY(project_skill_roots(rt, project_id));
    Scope parsed = PELLORA_TRY(parse_scope(scope));
    // The dereference is covered by project_skill_roots, which has already refused an id without a
    // project root.
    return ScopeRoot{parsed, parsed == Scope::Personal ? roots.personal : *roots.project};
}

std::optional<std::string> refresh_target(Scope scope, std::string_view project_id) {
    if (scope == Scope::Personal) return std::nullopt;
    return std::string(project_id);
}

namespace {

// The off flag goes by name alone, so a skill and the one it shadows under the same name show the
// same state. The hidden flag comes from the caller, and the description is cut to 1000
// characters.
json skill_entry(const ScannedSkill& skill, bool hidden, const std::vector<std::string>& off) {
    return json{
        {"name", skill.name},
        {"description", core::first_chars(skill.description, 1000)},
        {"origin", origin_word(skill.origin)},
        {"manual", skill.manual},
        {"argumentHint", skill.argument_hint ? json(*skill.argument_hint) : json(nullptr)},
        {"replaces", skill.replaces ? json(origin_word(*skill.replaces)) : json(nullptr)},
        {"off", std::find(off.begin(), off.end(), skill.name) != off.end()},
        {"hidden", hidden},
        {"dir", skill.dir.string()},
    };
}

// Adds up file counts and sizes per top-level entry of the shared folder, largest first. Files the
// listing refused appear only as a number, under "leftOut".
json shared_summary(const fs::path& shared) {
    FolderListing listing = list_folder_files(shared);
    struct Group {
        bool folder = false;
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
    };
    std::map<std::string, Group> groups;
    for (const auto& file : listing.files) {
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            auto slash = file.path.find('/', start);
            parts.push_back(file.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        std::string key;
        bool folder = true;
        if (parts.size() == 1) {
            key = parts[0];
            folder = false;
        } else if (parts.size() >= 3 && parts[0] == "series") {
            // Folders inside "series" are counted one by one: "series/a/x.txt" goes to the group
            // "series/a". A file directly inside, such as "series/x.txt", has only two parts and
            // falls to the plain group "series".
            key = fmt::format("series/{}", parts[1]);
        } else {
            key = parts[0];
        }
        Group& g = groups[key];
        g.folder = folder;
        g.files += 1;
        g.bytes += file.size;
    }
    std::vector<std::pair<std::string, Group>> top(groups.begin(), groups.end());
    // The groups leave the map in name order and the sort is stable, so groups of equal size stay
    // sorted by name.
    std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
    json top_json = json::array();
    for (const auto& [name, g] : top)
        top_json.push_back({{"name", name}, {"folder", g.folder}, {"files", g.files}, {"bytes", g.bytes}});
    // Tells a missing folder from an empty one, as both list no files. stat follows links, so a
    // link to a folder counts as existing.
    struct stat info {};
    bool exists = ::stat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return json{
        {"path", shared.string()},    {"exists", exists},           {"files", listing.files.size()},
        {"bytes", listing.bytes},     {"top", std::move(top_json)}, {"leftOut", listing.refusals.size()},
        {"unreadable", listing.unreadable}, {"truncated", listing.truncated},
    };
}

// The text is sent whole with its character count; the cap is only reported beside it and cuts
// nothing here.
json instructions_entry(std::string_view scope, const fs::path& root) {
    std::string text = read_scope_instructions(root);
    return json{{"scope", scope}, {"path", (root / "AGENTS.md").string()}, {"text", text},
                {"chars", core::char_count(text)}, {"cap", 8000}};
}

// Appends a copy of each skill view still in the "proposed" state. A state that is missing or not
// a string simply fails the comparison, and the view is skipped. The three session keys are set
// last, so they override any of the same name in the stored object.
void add_proposals(const std::string& session_id, const std::string& session_name,
                   const std::vector<sessions::ViewMeta>& views, std::vector<json>& out) {
    for (const auto& view : views) {
        if (view.kind != "skill" || !view.skill || !view.skill->is_object()) continue;
        auto state = view.skill->find("state");
        if (state == view.skill->end() || *state != "proposed") continue;
        json entry = *view.skill;
        entry["sessionId"] = session_id;
        entry["sessionName"] = session_name;
        entry["viewId"] = view.id;
        out.push_back(std::move(entry));
    }
}

// Collects the waiting proposals from all the session records of this person and project. For a
// session that is open, the name and views come from memory instead of the record just read.
json collect_skill_proposals(sessions::SessionRuntime& rt, std::string_view user_id, std::string_view project_id) {
    std::map<std::string, std::shared_ptr<sessions::OpenSession>> open;
    {
        // Only the map is copied under the lock, so the records are read from disk without holding
        // it. The shared pointers keep each session alive even if it is closed meanwhile.
        std::lock_guard lock(rt.open_sessions_lock);
        open = rt.open_sessions;
    }
    std::vector<json> found;
    sessions::owned_session_records(rt.data_dir, user_id, project_id, [&](fs::path, sessions::SessionMeta meta) {
        if (auto it = open.find(meta.id); it != open.end()) {
            std::vector<sessions::ViewMeta> views;
            std::string name;
            {
                // Name and views are copied under one lock, so they belong to the same moment, and
                // the JSON work runs after its release.
                std::lock_guard lock(it->second->meta_lock);
                views = it->second->meta.views;
                name = it->second->meta.name;
            }
            add_proposals(meta.id, name, views, found);
        } else {
            add_proposals(meta.id, meta.name, meta.views, found);
        }
    });
    // Only an unsigned number counts as a time; a negative number, a fraction or a string makes
    // the entry undated.
    auto when = [](const json& entry) -> std::optional<std::uint64_t> {
        auto it = entry.find("proposedAt");
        if (it == entry.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    // Newest first, undated last: 50, undated, 90 becomes 90, 50, undated. Two undated entries
    // compare as equal, which keeps the ordering valid and leaves them in the order found.
    std::stable_sort(found.begin(), found.end(), [&](const json& a, const json& b) {
        auto wa = when(a), wb = when(b);
        if (wa && wb) return *wa > *wb;
        return wa.has_value() && !wb.has_value();
    });
    return json(found);
}

}  // namespace

core::CommandResult<json> skills_config_body(sessions::SessionRuntime& rt, std::string_view user_id,
                                             std::string_view project_id) {
    auto roots = project_skill_roots(rt, project_id);
    if (!roots) return std::unexpected(roots.error());
    SkillScan scan = scan_skills(*roots);
    json skills = json::array();
    for (const auto& skill : scan.skills) skills.push_back(skill_entry(skill, false, scan.off));
    // Shadowed skills follow the effective ones in the same array, told apart only by the hidden
    // flag.
    for (const auto& skill : scan.shadowed) skills.push_back(skill_entry(skill, true, scan.off));
    json skipped = json::array();
    for (const auto& s : scan.skipped)
        skipped.push_back({{"name", s.name}, {"origin", origin_word(s.origin)}, {"why", s.why}, {"dir", s.dir.string()}});
    // The config is read here just for its error: when the result holds a string, that text goes
    // out as configError and the rest of the page is still answered.
    ScopeConfig config = read_scope_config(*roots->project);
    json config_error = nullptr;
    if (auto* text = std::get_if<std::string>(&config)) config_error = *text;
    return json{
        {"projectId", project_id},
        {"personalDir", roots->personal.string()},
        {"projectDir", roots->project->string()},
        {"instructions", json::array({instructions_entry("personal", roots->personal),
                                      instructions_entry("project", *roots->project)})},
        {"skills", std::move(skills)},
        {"skipped", std::move(skipped)},
        {"off", scan.off},
        {"complete", scan.complete},
        {"configError", config_error},
        {"shared", shared_summary(*roots->project / "shared")},
        {"proposals", collect_skill_proposals(rt, user_id, project_id)},
    };
}

core::CommandResult<json> skills_set_off_body(sessions::SessionRuntime& rt, std::string_view project_id,
                                              std::string_view name, bool off) {
    auto roots = project_skill_roots(rt, project_id);
    if (!roots) return std::unexpected(roots.error());
    auto list = set_skill_off(*roots->project, name, off);
    if (!list) return std::unexpected(core::command_error("io", fmt::format("Couldn’t save config.json: {}", list.error())));
    // Limited to this project, because the off list is kept under its own root. A failed save
    // returns earlier, so sessions are not refreshed for a change that was not stored.
    sessions::refresh_open_sessions_instructions(rt, std::string(project_id));
    return json{{"off", *list}};
}

}  // namespace pellora::skills
