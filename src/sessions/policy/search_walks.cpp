#include "sessions/policy/search_walks.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <vector>

#include "core/git_discovery.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/session_paths.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

constexpr std::string_view app_records = ".pellora";

bool named(const ParsedCommand& parsed, std::initializer_list<std::string_view> names) {
    auto is_one = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    return std::any_of(parsed.values.begin(), parsed.values.end(), [&](const auto& option) { return is_one(option.first); }) ||
           std::any_of(parsed.flags.begin(), parsed.flags.end(), [&](const auto& flag) { return is_one(flag); });
}

// Glob components against path components; "**" stands for any number of
// components, none included.
bool components_match(std::span<const std::string_view> glob, std::span<const std::string_view> path, int flags) {
    if (glob.empty()) return path.empty();
    if (glob.front() == "**") {
        for (std::size_t skip = 0; skip <= path.size(); ++skip)
            if (components_match(glob.subspan(1), path.subspan(skip), flags)) return true;
        return false;
    }
    return !path.empty() &&
           ::fnmatch(std::string(glob.front()).c_str(), std::string(path.front()).c_str(), flags) == 0 &&
           components_match(glob.subspan(1), path.subspan(1), flags);
}

// A glob as rg reads its -g globs and the lines of ignore files (git's
// rules) matches the folder .pellora at the top of the walk, which lets rg
// into it. A "/" at the start or inside anchors the glob to the top; one at
// the end only says it names folders; "*" and "?" match a leading "." too;
// a glob ending in "/**" matches what is inside a folder but not the folder.
// rg's own "{…,…}" alternatives are taken to match.
bool glob_matches_top_folder(std::string_view glob, bool fold_case) {
    if (glob.find('{') != std::string_view::npos) return true;
    const int flags = fold_case ? FNM_CASEFOLD : 0;
    bool anchored = glob.starts_with('/');
    if (anchored) glob.remove_prefix(1);
    if (glob.ends_with('/')) glob.remove_suffix(1);
    if (glob.find('/') == std::string_view::npos && !anchored)
        return ::fnmatch(std::string(glob).c_str(), std::string(app_records).c_str(), flags) == 0;
    if (glob.ends_with("/**")) return false;
    std::vector<std::string_view> parts = split_path_parts(glob);
    std::string_view top[] = {app_records};
    return components_match(parts, top, flags);
}

// An exception line ("!…") of an ignore file in the session folder that
// lets rg into .pellora. Trailing blanks don't count unless escaped; a line
// starting "\!" or a blank names a file, it excepts nothing.
bool exception_lets_in(std::string_view line) {
    if (!line.ends_with("\\ "))
        while (!line.empty() && std::string_view(" \t\r\v\f").find(line.back()) != std::string_view::npos)
            line.remove_suffix(1);
    return line.starts_with('!') && glob_matches_top_folder(line.substr(1), false);
}

// The ignore files rg reads at the top of the session folder, and the
// excludes of the repository the session lies in (a linked work tree's in
// its common folder). Those above the session folder are the person's own.
bool ignore_file_lets_in(const PolicyContext& context) {
    std::vector<fs::path> files;
    for (const char* name : {".ignore", ".rgignore", ".gitignore"}) files.push_back(context.folder() / name);
    if (auto git_dir = core::find_git_dir(context.folder())) {
        files.push_back(*git_dir / "info" / "exclude");
        if (auto common = core::git_common_dir(*git_dir)) files.push_back(*common / "info" / "exclude");
    }
    for (const auto& file : files) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(file, ec))) continue;
        auto text = core::read_repository_file(file, 1024 * 1024);
        if (!text) return true;
        for (std::size_t start = 0; start < text->size();) {
            std::size_t end = std::min(text->find('\n', start), text->size());
            if (exception_lets_in(std::string_view(*text).substr(start, end - start))) return true;
            start = end + 1;
        }
    }
    return false;
}

}  // namespace

void read_search_operands(std::string_view command, ParsedCommand& parsed) {
    bool pattern_given = named(parsed, {"e", "regexp", "f", "file"}) || (command == "rg" && named(parsed, {"files"}));
    if (!pattern_given && !parsed.operands.empty()) {
        // A pattern bash expands stays among the files: its first name may be one.
        auto pattern = std::find(parsed.reads.begin(), parsed.reads.end(), parsed.operands.front());
        if (pattern != parsed.reads.end()) parsed.reads.erase(pattern);
    }
    for (const auto& [name, value] : parsed.values)
        if (command == "grep" && (name == "d" || name == "directories") && value != "read" && value != "skip")
            parsed.walks = true;  // any other action walks as -r does, abbreviations included
    if (command == "rg") parsed.walks = true;
    std::size_t files = parsed.operands.size() - (pattern_given || parsed.operands.empty() ? 0 : 1);
    if (parsed.walks && files == 0) parsed.reads.emplace_back(".");
}

bool walk_skips_app_records(const PolicyContext& context, std::string_view command, const ParsedCommand& parsed) {
    if (command == "grep") {
        // GNU grep matches --exclude-dir with fnmatch against each folder's
        // name as it recurses.
        return std::any_of(parsed.values.begin(), parsed.values.end(), [](const auto& option) {
            return option.first == "exclude-dir" && ::fnmatch(option.second.c_str(), ".pellora", 0) == 0;
        });
    }
    if (command != "rg") return false;
    int unrestricted = 0;
    bool ignore_files = true;
    for (const auto& flag : parsed.flags) {
        if (flag == "hidden") return false;
        if (flag == "u" || flag == "unrestricted") ++unrestricted;
        if (flag == "no-ignore") ignore_files = false;
    }
    if (unrestricted >= 2) return false;
    if (unrestricted == 1) ignore_files = false;
    for (const auto& [name, value] : parsed.values) {
        bool glob = name == "g" || name == "glob", iglob = name == "iglob";
        if ((glob || iglob) && !value.starts_with('!') && glob_matches_top_folder(value, iglob)) return false;
    }
    return !ignore_files || !ignore_file_lets_in(context);
}

}  // namespace pellora::sessions
