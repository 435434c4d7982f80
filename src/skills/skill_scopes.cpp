/*
 * Collects skills from the project, personal and built-in folders into one list where the earlier
 * folder wins a name, and reads and writes the config.json that turns skills off. A scan carries
 * one SkillScan through the folders in order of precedence, so later folders can see which names
 * are taken. Problems with a single skill or folder are recorded and the scan goes on. Changes to
 * the off list run under a process-wide lock: read, set aside what can't be used, then replace the
 * file.
 */
#include "skills/skill_scopes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/damaged_file.hpp"
#include "core/text.hpp"
#include "skills/skill_folder.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::skills {
namespace {

void report(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Every read-modify-write of a config.json goes through this lock.
std::mutex& config_lock() {
    static std::mutex lock;
    return lock;
}

// Gathers one folder's skills locally, then merges them into the scan, so it must be called in
// order of precedence. Two kinds of trouble are kept apart: a skill that breaks a rule goes to
// skipped, while a read error clears scan.complete, since the result may then lack skills that are
// really there. With must_exist false, an absent folder is normal and leaves the scan complete.
void scan_folder(const fs::path& folder, SkillOrigin origin, bool must_exist, SkillScan& scan) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (must_exist || ec != std::errc::no_such_file_or_directory) {
            report(fmt::format("sessions: could not read the skills in {}: {}\n", folder.string(), ec.message()));
            scan.complete = false;
        }
        return;
    }
    std::vector<ScannedSkill> found;
    std::vector<SkippedSkill> skipped;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        // Names with a leading dot include the .install- staging folders of installs, which must
        // not show up as skills.
        if (name.empty() || name[0] == '.' || !is_real_folder(it->path())) continue;
        fs::path md = it->path() / "SKILL.md";
        auto skip = [&](std::string why) {
            report(fmt::format("sessions: skipped the skill {} in {}: {}\n", name, folder.string(), why));
            skipped.push_back({name, it->path(), std::move(why), origin});
        };
        struct stat info {};
        // lstat doesn't follow a link, so a linked SKILL.md fails the regular-file test below. A
        // folder with no SKILL.md isn't a skill at all and is passed over silently, before its
        // name is judged.
        if (::lstat(md.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            report(fmt::format("sessions: could not read the skill {}: {}\n", name,
                               std::error_code(errno, std::system_category()).message()));
            scan.complete = false;
            continue;
        }
        if (!S_ISREG(info.st_mode)) { skip("its SKILL.md isn't a file"); continue; }
        // Tested before the read, so an oversized file isn't loaded.
        if (static_cast<std::uint64_t>(info.st_size) > SkillLimits::text_file) { skip("its SKILL.md is over 256 KiB"); continue; }
        if (!is_skill_name(name)) { skip("its folder name isn't lower-case letters, digits and hyphens"); continue; }
        auto text = core::read_text_file(md);
        if (!text) {
            report(fmt::format("sessions: could not read the skill {}: {}\n", name, text.error().message()));
            scan.complete = false;
            continue;
        }
        auto front = parse_front_matter(*text);
        if (!front) { skip("its SKILL.md has no front matter"); continue; }
        auto description = front_matter_value(*front, "description");
        if (!description || description->empty()) { skip("its front matter has no description"); continue; }
        ScannedSkill skill;
        skill.name = name;
        skill.dir = it->path();
        skill.description = *description;
        if (auto hint = front_matter_value(*front, "argument-hint"); hint && !hint->empty())
            skill.argument_hint = core::first_chars(*hint, 200);
        // Only the exact text true counts; a missing key or another value leaves the skill
        // non-manual.
        skill.manual = front_matter_value(*front, "disable-model-invocation") == "true";
        skill.origin = origin;
        found.push_back(std::move(skill));
    }
    if (ec) {
        report(fmt::format("sessions: could not read the skills in {}: {}\n", folder.string(), ec.message()));
        scan.complete = false;
    }
    auto by_name = [](const auto& a, const auto& b) { return a.name < b.name; };
    std::sort(found.begin(), found.end(), by_name);
    std::sort(skipped.begin(), skipped.end(), by_name);
    for (auto& skill : found) {
        auto winner = std::find_if(scan.skills.begin(), scan.skills.end(),
                                   [&](const ScannedSkill& w) { return w.name == skill.name; });
        if (winner != scan.skills.end()) {
            // Only the first hidden copy is noted. With one name in all three folders, the project
            // copy wins, replaces becomes Personal, and the later built-in copy goes to shadowed
            // without changing it.
            if (!winner->replaces) winner->replaces = skill.origin;
            scan.shadowed.push_back(std::move(skill));
        } else {
            scan.skills.push_back(std::move(skill));
        }
    }
    for (auto& s : skipped) scan.skipped.push_back(std::move(s));
}

}  // namespace

std::string_view origin_word(SkillOrigin origin) {
    switch (origin) {
        case SkillOrigin::Project: return "project";
        case SkillOrigin::Personal: return "personal";
        case SkillOrigin::Builtin: return "builtin";
    }
    return "builtin";
}

SkillRoots skill_roots(const fs::path& data_dir, const std::optional<fs::path>& builtin_dir, std::string_view project_id) {
    return SkillRoots{builtin_dir, data_dir / "agent", core::project_dir(data_dir, project_id)};
}

SkillScan scan_skills(const SkillRoots& roots) {
    SkillScan scan;
    if (roots.project) scan_folder(*roots.project / "skills", SkillOrigin::Project, false, scan);
    scan_folder(roots.personal / "skills", SkillOrigin::Personal, false, scan);
    if (roots.builtin) {
        scan_folder(*roots.builtin, SkillOrigin::Builtin, true, scan);
    } else {
        // Without a built-in folder nobody can tell which old copies are stale.
        report("sessions: could not read the skills in the built-in skills folder: it was not found\n");
        scan.complete = false;
    }
    std::sort(scan.skills.begin(), scan.skills.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    if (roots.project) scan.off = read_off_list(*roots.project);
    return scan;
}

// Lenient reader for scans: a missing, unreadable or misshapen config gives an empty list, so no
// skill counts as off. Items that aren't strings are dropped; order and duplicates stay as in the
// file.
std::vector<std::string> read_off_list(const fs::path& root) {
    fs::path file = root / "config.json";
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    auto text = core::read_text_file(file, core::max_json_bytes);
    if (!text) return {};
    json value = core::parse_bounded_json_or_discarded(*text);
    if (value.is_discarded()) {
        report(fmt::format("sessions: {} isn't JSON; no skill is turned off\n", file.string()));
        return {};
    }
    std::vector<std::string> off;
    if (!value.is_object()) return off;
    auto skills = value.find("skills");
    if (skills == value.end() || !skills->is_object()) return off;
    auto list = skills->find("off");
    if (list == skills->end() || !list->is_array()) return off;
    for (const auto& item : *list)
        if (item.is_string()) off.push_back(item.get<std::string>());
    return off;
}

// Unlike read_off_list it keeps the reason for a failure, so that set_skill_off can tell a missing
// file, which it may simply create, from one whose bytes must be kept first. stat follows links,
// so a link whose target is gone counts as missing.
ScopeConfig read_scope_config(const fs::path& root) {
    fs::path file = root / "config.json";
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return ConfigMissing{};
        return std::error_code(errno, std::system_category()).message();
    }
    if (!S_ISREG(info.st_mode)) return std::string("it isn’t a file");
    auto text = core::read_text_file(file, core::max_json_bytes);
    if (!text) return text.error().message();
    json value = core::parse_bounded_json_or_discarded(*text);
    if (value.is_discarded()) return std::string("it isn’t JSON");
    return value;
}

// Makes the folder and its missing parents if nothing is there. lstat looks at the entry itself,
// so a link is refused even when it leads to a folder.
std::expected<void, std::string> ensure_real_folder(const fs::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        if (errno != ENOENT) return std::unexpected(std::error_code(errno, std::system_category()).message());
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(ec.message());
        return {};
    }
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(
        fmt::format("{} isn’t a folder (a link or a file is there), so nothing was installed", dir.string()));
}

std::expected<void, std::string> write_scope_file(const fs::path& file, std::string_view bytes) {
    if (auto made = ensure_real_folder(file.parent_path()); !made) return made;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("{} isn’t a file", file.string()));
    // Replaced through a temporary file and a rename, so a reader never sees
    // half a file and a link at the target is replaced, not written through.
    if (auto written = core::write_file_atomic(file, bytes); !written) return std::unexpected(written.error().message());
    return {};
}

namespace {

// A config.json the program can't take is kept beside it before it is
// replaced, so whatever the person had written there is never lost.
std::expected<void, std::string> keep_unusable_config(const fs::path& root, const ScopeConfig& current) {
    // A text means the file couldn't be read or parsed; valid JSON such as [1, 2] is just as
    // unusable, since the settings live in an object. A missing file or an object needs no copy.
    bool unusable = std::holds_alternative<std::string>(current) ||
                    (std::holds_alternative<json>(current) && !std::get<json>(current).is_object());
    if (!unusable) return {};
    fs::path file = root / "config.json";
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return {};  // the write refuses it anyway
    auto bytes = core::read_file_bytes(file);
    if (!bytes) return std::unexpected(bytes.error().message());
    auto copy = core::keep_damaged_bytes(file, *bytes);
    if (!copy) return std::unexpected(copy.error().message());
    report(fmt::format("pellora: {} wasn't a skills config; kept it as {} before writing a new one\n", file.string(),
                       copy->filename().string()));
    return {};
}

}  // namespace

std::expected<Scope, core::CommandError> parse_scope(std::string_view word) {
    if (word == "personal") return Scope::Personal;
    if (word == "project") return Scope::Project;
    return std::unexpected(core::command_error("usage", "Choose this project or all your projects."));
}

std::string_view scope_word(Scope scope) { return scope == Scope::Personal ? "personal" : "project"; }

// Rebuilds the off list and leaves the config's other members as they were. The lock is held from
// the read to the write, or two simultaneous calls could both start from the old list and one
// change would be lost.
std::expected<std::vector<std::string>, std::string> set_skill_off(const fs::path& root, std::string_view name, bool off) {
    if (!is_skill_name(name)) return std::unexpected(std::string("not a skill name"));
    std::lock_guard lock(config_lock());
    ScopeConfig current = read_scope_config(root);
    // Must come before the write: the new config starts from an empty object when the old one is
    // unusable, so going on after a failed copy would lose its bytes.
    if (auto kept = keep_unusable_config(root, current); !kept) return std::unexpected(kept.error());
    json value = json::object();
    if (auto* read = std::get_if<json>(&current); read && read->is_object()) value = *read;
    if (!value.contains("skills") || !value["skills"].is_object()) value["skills"] = json::object();
    std::vector<std::string> list;
    // Earlier mentions of the name are all dropped and at most one is added back. From ["b", "a",
    // "b"], turning b off gives ["a", "b"] and turning it on gives ["a"].
    if (auto it = value["skills"].find("off"); it != value["skills"].end() && it->is_array())
        for (const auto& item : *it)
            if (item.is_string() && item.get<std::string>() != name) list.push_back(item.get<std::string>());
    if (off) list.emplace_back(name);
    std::sort(list.begin(), list.end());
    value["skills"]["off"] = list;
    std::string text = value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (auto written = write_scope_file(root / "config.json", text); !written) return std::unexpected(written.error());
    return list;
}

// A failed read gives the same empty text as a missing file, so callers can't tell the two apart.
std::string read_scope_instructions(const fs::path& root) {
    auto head = read_text_head(root / "AGENTS.md", std::nullopt);
    return head ? head->text : std::string();
}

}  // namespace pellora::skills
