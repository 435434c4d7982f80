/*
 * Prepares a session folder for its agents: it mirrors the wanted skills into each skills target,
 * records their names in `.pellora/skills.json`, and writes one filled-in text to both AGENTS.md
 * and CLAUDE.md. refresh_session_instructions drives it all, and its order matters: the old record
 * is read before it is replaced, and the copying comes before the text, which lists only skills
 * that arrived. Trouble with skills or the record is reported on stderr and the work goes on; only
 * a failure to write the two instruction files is returned. Paths inside the session folder are
 * checked with lstat, so a link there is seen as a link and not as its target.
 */
#include "sessions/instructions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/json_helpers.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "sessions/session_runtime.hpp"
#include "skills/skill_folder.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {

extern const std::string_view instructions_template;

namespace {

// Reads errno, so it has to run before any other call that may change it; that is why callers
// store its result before they close or unlink.
core::IoError last_error() { return core::IoError(errno, std::system_category()); }

void report(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Only ASCII whitespace counts, and an empty string is blank too, because all_of is true for an
// empty range.
bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; });
}

std::string trim(std::string_view s) {
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

core::IoResult<void> remove_non_folder(const fs::path& path) {
    if (::unlink(path.c_str()) == 0) return {};
    // Kept now because the lstat below may overwrite errno, and the caller should learn why the
    // unlink failed.
    core::IoError error = last_error();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (::rmdir(path.c_str()) == 0) return {};
        return std::unexpected(last_error());
    }
    return std::unexpected(error);
}

// Collects all names and closes the handle before returning, so mirror_folder can delete entries
// or recurse without a directory still open for reading.
core::IoResult<std::vector<std::string>> list_names(const fs::path& dir) {
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return std::unexpected(last_error());
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(handle)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(handle);
    return names;
}


core::IoResult<void> write_whole(const fs::path& path, std::string_view bytes) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link. O_TRUNC empties an
    // existing file in place, so a failure further on can leave it partly written; replace_file
    // avoids that by writing to a temporary name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    // One write may take fewer bytes than offered: if 6 of 10 are taken, the view shrinks to the
    // remaining 4 and the loop goes round again. A call interrupted by a signal is repeated with
    // the same bytes.
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            core::IoError error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
}

// Makes `.claude/skills` (or `.agents/skills`) one level at a time without
// following links, so an agent's link there can't redirect the copies.
bool make_skills_folder(const fs::path& session_folder, std::string_view relative) {
    fs::path so_far = session_folder;
    for (const auto& part : fs::path(relative)) {
        so_far /= part;
        struct stat info {};
        // For `.claude/skills` this looks at `.claude` first and then at `skills` inside it. A
        // link fails the S_ISDIR test even when it leads to a folder, which ends the walk.
        if (::lstat(so_far.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;
            report(fmt::format("sessions: {} is not a folder; skills not copied there\n", so_far.string()));
            return false;
        }
        if (errno != ENOENT) {
            report(fmt::format("sessions: {} is not a folder; skills not copied there\n", so_far.string()));
            return false;
        }
        // If something appears at this name after the lstat, mkdir fails instead of following or
        // replacing it.
        if (::mkdir(so_far.c_str(), 0777) != 0) {
            report(fmt::format("sessions: could not make {}: {}\n", so_far.string(), last_error().message()));
            return false;
        }
    }
    return true;
}

// Writes a file that every open writes afresh: through a temporary file and
// a rename, so a link planted at the name is replaced rather than written
// through, but without a flush, since a lost copy is rewritten at the next open.
core::IoResult<void> replace_file(const fs::path& target, std::string_view bytes) {
    fs::path temp = core::atomic_temp_path(target, core::random_hex(4));
    if (auto written = write_whole(temp, bytes); !written) {
        ::unlink(temp.c_str());
        return written;
    }
    // The rename swaps the name in one step, so a reader finds either the old file or the complete
    // new one. It works only within one file system, and it fails when the target is a folder; the
    // temporary file is then removed.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        core::IoError error = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    return {};
}

// A link whose target is gone still counts as existing. Any lstat error, not just a missing entry,
// answers false.
bool entry_exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A missing, unreadable or malformed record gives an empty list, and then no old skill is removed
// in this run. The names come from a file inside the session folder, so callers must pass each
// through is_plain_name before building a path from it.
std::vector<std::string> read_recorded_names(const fs::path& session_folder) {
    auto text = core::read_text_file(session_folder / ".pellora" / "skills.json", core::max_json_bytes);
    if (!text) return {};
    auto value = core::parse_bounded_json_or_discarded(*text);
    if (value.is_discarded()) return {};
    return core::json_string_list(value).value_or(std::vector<std::string>{});
}

core::IoResult<void> record_names(const fs::path& session_folder, const std::vector<std::string>& names) {
    // Only the dot folder itself is made: a session folder that is gone (a
    // discarded session) is never brought back by writing into it.
    fs::path dot = session_folder / ".pellora";
    // An existing entry is accepted here only for the moment: the lstat that follows refuses it
    // unless it is a real folder, so a link named `.pellora` ends in not_a_directory.
    if (::mkdir(dot.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
    struct stat info {};
    if (::lstat(dot.c_str(), &info) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) text += ',';
        // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
        // would throw out of the whole refresh.
        text += nlohmann::json(names[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    text += "]";
    return replace_file(dot / "skills.json", text);
}

// Builds the list of skills for one target folder. An empty list gives the text for failed
// copying, which the refresh also uses as its starting value.
std::string skills_text(const std::vector<const skills::ScannedSkill*>& copied, std::string_view folder) {
    if (copied.empty())
        return "pellora could not copy its skills into this folder this time. If a job needs one, tell the person; "
               "reopening the session tries again.";
    bool own = false;
    std::vector<std::string> lines;
    for (const auto* skill : copied) {
        std::string description = skill->description;
        // The result never exceeds 1000 characters: a description of 1000 stays whole, while one
        // of 1001 becomes its first 999 and the ellipsis.
        if (core::char_count(description) > 1000) description = core::first_chars(description, 999) + "…";
        std::string by_name = skill->manual ? " Use it only when the person asks for it by name." : "";
        std::string note;
        if (skill->origin != skills::SkillOrigin::Builtin) {
            own = true;
            std::string scope = skill->origin == skills::SkillOrigin::Project ? "the person's skill for this project"
                                                                              : "the person's skill for all their projects";
            // Stays empty for a skill that replaces nothing, so the note then holds just the
            // scope.
            std::string replaces;
            if (skill->replaces == skills::SkillOrigin::Personal)
                replaces = "; it replaces their skill of that name for all projects";
            else if (skill->replaces == skills::SkillOrigin::Builtin)
                replaces = "; it replaces pellora's skill of that name";
            note = fmt::format(" *({}{})*", scope, replaces);
        }
        lines.push_back(fmt::format("- `{}` (`{}/{}/SKILL.md`): {}{}{}", skill->name, folder, skill->name, description,
                                    by_name, note));
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    std::string head =
        "pellora's step-by-step skills for common jobs are already in this folder. Claude Code loads them from "
        "`.claude/skills/`. Other agents read the same `SKILL.md` in `.agents/skills/` before following it.";
    // Added only when at least one copied skill isn't built in.
    if (own)
        head += " Some are the person's own, kept in pellora for all their projects or for this one; a skill of theirs "
                "replaces one of pellora's with the same name. These copies are replaced each time the session opens, so "
                "to change a skill for good, tell the person what to change.";
    return head + "\n\n" + joined;
}

std::string brand_text(const ProjectInfo& project) {
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"Description", &project.description},
        {"Audience", &project.audience},
        {"Voice", &project.voice},
        {"Website", &project.website},
    };
    std::string out;
    for (const auto& [label, value] : fields) {
        if (is_blank(*value)) continue;
        // Line breaks become spaces so that each value stays within its own bullet; the cut to
        // 2000 characters comes last and so applies to the cleaned text.
        std::string cleaned = core::first_chars(core::sanitize_text(trim(*value), core::Newlines::ToSpace), 2000);
        if (!out.empty()) out += '\n';
        out += fmt::format("- **{}:** {}", label, cleaned);
    }
    return out.empty() ? "No brand context yet. Ask the person if you need it." : out;
}

std::string instructions_text(const skills::SkillRoots& roots) {
    // The personal file comes first and the project's second, each under its own heading. A file
    // that can't be read is left out without a report.
    std::vector<std::pair<std::string_view, fs::path>> files = {{"For all their projects", roots.personal / "AGENTS.md"}};
    if (roots.project) files.emplace_back("For this project", *roots.project / "AGENTS.md");
    std::string blocks;
    for (const auto& [label, path] : files) {
        auto head = skills::read_text_head(path, 8000);
        if (!head) continue;
        std::string block = fmt::format("### {}\n\n{}", label, head->text);
        if (head->cut) block += fmt::format("\n\n*Cut for length. The rest is in `{}`.*", path.string());
        if (!blocks.empty()) blocks += "\n\n";
        blocks += block;
    }
    // With no blocks the heading goes too, so the placeholder disappears completely. Otherwise the
    // text brings its own leading blank line.
    if (blocks.empty()) return "";
    return "\n\n## The person's instructions\n\nThe person's own instructions for agents, kept in pellora on this "
           "computer. Follow them unless they ask otherwise in this session.\n\n" +
           blocks;
}

std::string shared_text(const skills::SkillRoots& roots) {
    std::optional<fs::path> wanted;
    if (roots.project) wanted = *roots.project / "shared";
    // This creates the folder when it is missing, so building the text also changes the disk. With
    // no project root `wanted` stays empty and the other sentence is used.
    auto folder = ensure_shared_folder(wanted);
    if (!folder)
        return "This project has no shared folder on this computer, so everything you make stays in this session's folder.";
    return fmt::format(
        "Files that later sessions of this project need, such as a series' bible and cast, go in the project's "
        "**shared folder**, `{}` (also `$PELLORA_SHARED_DIR`). Every session of the project on this computer reads and "
        "writes it, and discarding a session leaves it alone; it isn't synced or backed up. The social-video skills keep "
        "a series in its `series/<show>/`. Keep everything else in this session's folder, and don't delete or replace a "
        "file there that you didn't write in this session unless the person asks.",
        folder->string());
}

}  // namespace

// Guards names that are joined to a folder and then deleted. An empty name or `.` would mean the
// folder itself, `..` its parent, and a separator could lead anywhere, as in `../x`.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

// Removes whatever is at the path and treats a missing entry as success, so repeating it does no
// harm. Because of lstat, a link to a folder goes to unlink and the folder it leads to keeps its
// contents.
core::IoResult<void> remove_path_any(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(last_error());
    }
    if (S_ISDIR(info.st_mode)) {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) return std::unexpected(ec);
        return {};
    }
    return remove_non_folder(path);
}

// Makes the destination's contents match the source's: with a, b in the source and b, c in the
// destination, a is written, b is compared and c is removed. It recurses into real folders only,
// so links can't cause a loop. The first error stops it and leaves the work done so far in place.
core::IoResult<void> mirror_folder(const fs::path& source, const fs::path& destination) {
    struct stat dest {};
    if (::lstat(destination.c_str(), &dest) == 0) {
        // A file or link in the folder's place gives way to a real folder, so the copies land here
        // and not at a link's target.
        if (!S_ISDIR(dest.st_mode)) {
            if (auto removed = remove_non_folder(destination); !removed) return removed;
            if (::mkdir(destination.c_str(), 0777) != 0) return std::unexpected(last_error());
        }
    } else if (errno == ENOENT) {
        if (::mkdir(destination.c_str(), 0777) != 0) return std::unexpected(last_error());
    } else {
        return std::unexpected(last_error());
    }

    // An unreadable source returns here, before the removal at the end; otherwise an empty listing
    // would wipe the copy that is already there.
    auto names = list_names(source);
    if (!names) return std::unexpected(names.error());
    std::set<std::string> kept;
    for (const auto& name : *names) {
        fs::path from = source / name;
        fs::path to = destination / name;
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0) return std::unexpected(last_error());
        if (S_ISDIR(info.st_mode)) {
            if (auto mirrored = mirror_folder(from, to); !mirrored) return mirrored;
            kept.insert(name);
        } else if (S_ISREG(info.st_mode)) {
            auto bytes = core::read_file_bytes(from, core::Links::Refuse);
            if (!bytes) return std::unexpected(bytes.error());
            struct stat there {};
            bool exists = ::lstat(to.c_str(), &there) == 0;
            bool same = false;
            // Equal sizes are required before the contents are read: 120 bytes against 118 is a
            // difference without a second read. Identical files aren't rewritten, and a current
            // file that can't be read counts as different.
            if (exists && S_ISREG(there.st_mode) && static_cast<std::size_t>(there.st_size) == bytes->size()) {
                auto current = core::read_file_bytes(to, core::Links::Refuse);
                same = current && *current == *bytes;
            }
            if (!same) {
                // write_whole can replace neither a link nor a folder, so anything but a regular
                // file has to be cleared first.
                if (exists && !S_ISREG(there.st_mode))
                    if (auto removed = remove_path_any(to); !removed) return removed;
                if (auto written = write_whole(to, *bytes); !written) return written;
            }
            kept.insert(name);
        }
        // Links and special files are never copied.
    }

    auto present = list_names(destination);
    if (!present) return std::unexpected(present.error());
    for (const auto& name : *present) {
        // `kept` holds only the folders and regular files just mirrored. An entry whose source has
        // become a link, or is gone, is therefore removed.
        if (kept.contains(name)) continue;
        if (auto removed = remove_path_any(destination / name); !removed) return removed;
    }
    return {};
}

std::optional<fs::path> ensure_shared_folder(const std::optional<fs::path>& dir) {
    if (!dir) return std::nullopt;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    // A creation error is only reported; the stat below decides whether there is a usable folder.
    if (ec) report(fmt::format("sessions: could not make the shared folder {}: {}\n", dir->string(), ec.message()));
    struct stat info {};
    // stat follows links, unlike the lstat checks elsewhere, so a shared folder reached through a
    // link is accepted.
    if (::stat(dir->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return *dir;
    return std::nullopt;
}

// Fills the template in a single pass from left to right. Inserted values are never scanned again,
// so a brand text containing `{SKILLS}` appears as written.
std::string fill_instructions_template(std::string_view project, std::string_view project_id, std::string_view skills,
                                       std::string_view brand, std::string_view instructions, std::string_view shared) {
    const std::pair<std::string_view, std::string_view> keys[] = {
        {"{PROJECT}", project}, {"{PROJECT_ID}", project_id}, {"{SKILLS}", skills},
        {"{BRAND}", brand},     {"{INSTRUCTIONS}", instructions}, {"{SHARED}", shared},
    };
    std::string_view text = instructions_template;
    std::string out;
    out.reserve(text.size() + 4096);
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == '{') {
            bool replaced = false;
            for (const auto& [key, value] : keys) {
                // Each key includes its closing brace, so `{PROJECT}` can't match the start of
                // `{PROJECT_ID}`. In `Hi {PROJECT}!` the match at position 3 appends the value and
                // moves on 9 characters, to the exclamation mark.
                if (text.substr(pos, key.size()) == key) {
                    out.append(value);
                    pos += key.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        // A brace that starts none of the keys is copied like any other character.
        out.push_back(text[pos++]);
    }
    return out;
}

core::IoResult<void> refresh_session_instructions(const fs::path& session_folder, const SessionMeta& meta,
                                                  const ProjectInfo& project, const skills::SkillRoots& roots) {
    skills::SkillScan scan = skills::scan_skills(roots);
    // These pointers, and those in `copies`, refer into scan.skills, so the scan must stay alive
    // and unchanged until the text is built.
    std::vector<const skills::ScannedSkill*> wanted;
    for (const auto& skill : scan.skills)
        if (std::find(scan.off.begin(), scan.off.end(), skill.name) == scan.off.end()) wanted.push_back(&skill);
    auto is_wanted = [&](std::string_view name) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const auto* s) { return s->name == name; });
    };

    std::vector<std::string> recorded = read_recorded_names(session_folder);
    // One list for each target, at the same index. A target whose folder can't be made keeps an
    // empty list while the others go on.
    std::vector<std::vector<const skills::ScannedSkill*>> copies(skills_targets.size());
    for (std::size_t t = 0; t < skills_targets.size(); ++t) {
        std::string_view target = skills_targets[t];
        if (!make_skills_folder(session_folder, target)) continue;
        fs::path folder = session_folder / target;
        // An incomplete scan may have missed a skill that still exists, so nothing is removed on
        // its word.
        if (scan.complete) {
            // Only recorded names are candidates for removal; a folder that someone else put here
            // under another name is left alone.
            for (const auto& name : recorded) {
                if (!is_plain_name(name) || is_wanted(name)) continue;
                if (auto removed = remove_path_any(folder / name); !removed)
                    report(fmt::format("sessions: could not remove the old skill {}: {}\n", name, removed.error().message()));
            }
        }
        for (const auto* skill : wanted) {
            // A skill that fails here is missing from this target's list, so the agent isn't told
            // of a copy that may be incomplete.
            if (auto copied = mirror_folder(skill->dir, folder / skill->name); !copied) {
                report(fmt::format("sessions: could not copy the skill {} into {}: {}\n", skill->name, folder.string(),
                                   copied.error().message()));
                continue;
            }
            copies[t].push_back(skill);
        }
    }

    // Wanted skills are recorded even when copying failed, because a partial copy may remain and a
    // later run must be able to find and remove it.
    std::vector<std::string> names;
    for (const auto* skill : wanted) names.push_back(skill->name);
    for (const auto& name : recorded) {
        if (!is_plain_name(name) || is_wanted(name)) continue;
        // An unwanted name stays on record while any target still has it. If a, b were recorded
        // and b is now off but couldn't be removed, the record stays a, b and the next run tries
        // again; once b is gone it becomes a.
        bool lingering = std::any_of(skills_targets.begin(), skills_targets.end(),
                                     [&](std::string_view target) { return entry_exists(session_folder / target / name); });
        if (lingering) names.push_back(name);
    }
    if (auto recordedNow = record_names(session_folder, names); !recordedNow)
        report(fmt::format("sessions: could not record the copied skills: {}\n", recordedNow.error().message()));

    std::string skills_value = skills_text({}, "");
    // The first target that received a skill supplies the list and the paths in it; later targets
    // aren't merged in.
    for (std::size_t t = 0; t < skills_targets.size(); ++t) {
        if (!copies[t].empty()) {
            skills_value = skills_text(copies[t], skills_targets[t]);
            break;
        }
    }

    // The name stored with the session stands in when the project's own is blank.
    std::string project_name = is_blank(project.name) ? meta.project_name : project.name;
    std::string text = fill_instructions_template(
        core::first_chars(core::sanitize_text(project_name, core::Newlines::ToSpace), 200),
        core::sanitize_text(meta.project_id, core::Newlines::ToSpace), skills_value, brand_text(project),
        instructions_text(roots), shared_text(roots));

    // Replaced through a temporary file and a rename: a link planted at either
    // name is replaced, never written through.
    if (auto written = replace_file(session_folder / "AGENTS.md", text); !written) return written;
    // Reached only after AGENTS.md was replaced; if that failed, CLAUDE.md still has its earlier
    // text.
    return replace_file(session_folder / "CLAUDE.md", text);
}

}  // namespace pellora::sessions
