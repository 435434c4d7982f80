#include "sessions/policy/git_repository.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "core/git_discovery.hpp"
#include "sessions/policy/git_config_keys.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

// A configuration past this is no one's hand-kept settings.
constexpr std::uint64_t config_bytes = 1024 * 1024;

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Settings that make a reading command run a program, read a file elsewhere,
// bring in more configuration, write a trace, or fetch (a promisor remote
// fetches what a partial clone lacks through whatever transport its address
// names; an "ext::" address is a shell command). Whole sections where any
// key may do it.
bool risky_setting(const GitConfigKey& setting) {
    constexpr std::array<std::string_view, 12> sections = {"include", "includeif", "filter", "pager",    "gpg",
                                                           "credential", "difftool", "mergetool", "trace2", "pretty",
                                                           "submodule", "sequence"};
    constexpr std::array<std::string_view, 11> core_keys = {
        "fsmonitor", "pager",    "editor",      "askpass",   "sshcommand",          "hookspath",
        "worktree",  "gitproxy", "excludesfile", "attributesfile", "alternaterefscommand"};
    constexpr std::array<std::string_view, 6> remote_keys = {"promisor", "partialclonefilter", "uploadpack",
                                                             "receivepack", "vcs", "proxy"};
    const std::string& section = setting.section;
    const std::string& key = setting.key;
    bool sub = setting.subsection.has_value();
    if (one_of(section, sections)) return true;
    if (section == "core") return one_of(key, core_keys);
    if (section == "diff") return sub ? key == "textconv" || key == "command" : key == "external" || key == "orderfile" || key == "tool";
    if (section == "merge") return sub ? key == "driver" : key == "tool";
    if (section == "log") return key == "showsignature";
    // A default format may ask for signature checks ("%G").
    if (section == "format") return key == "pretty";
    if (section == "mailmap") return key == "file" || key == "blob";
    if (section == "interactive") return key == "difffilter";
    if (section == "extensions") return key == "partialclone";
    if (section == "remote") return sub && one_of(key, remote_keys);
    return false;
}

bool config_is_risky(const fs::path& file) {
    if (!path_exists(file)) return false;
    auto text = core::read_repository_file(file, config_bytes);
    if (!text) return true;  // there, but not a file git reads as settings: can't tell
    auto keys = read_git_config_keys(*text);
    if (!keys) return true;  // git stops at such a file; a reading that differs from git's mustn't let it through
    return std::any_of(keys->begin(), keys->end(), risky_setting);
}

// The hooks git runs, by name; the ".sample" files "git init" copies are
// never run.
constexpr std::array<std::string_view, 28> hook_names = {
    "applypatch-msg", "pre-applypatch",   "post-applypatch",      "pre-commit",     "pre-merge-commit",
    "prepare-commit-msg", "commit-msg",   "post-commit",          "pre-rebase",     "post-checkout",
    "post-merge",     "pre-push",         "pre-receive",          "update",         "proc-receive",
    "post-receive",   "post-update",      "reference-transaction", "push-to-checkout", "pre-auto-gc",
    "post-rewrite",   "sendemail-validate", "fsmonitor-watchman", "p4-changelist",  "p4-prepare-changelist",
    "p4-post-changelist", "p4-pre-submit", "post-index-change"};

bool has_hook_git_runs(const fs::path& hooks) {
    for (std::string_view name : hook_names) {
        fs::path hook = hooks / name;
        std::error_code ec;
        if (::access(hook.c_str(), X_OK) == 0 && !fs::is_directory(hook, ec)) return true;
    }
    return false;
}

}  // namespace

bool repository_may_run_programs(const fs::path& git_dir) {
    std::vector<fs::path> folders{git_dir};
    if (auto common = core::git_common_dir(git_dir))
        folders.push_back(*common);
    else if (path_exists(git_dir / "commondir"))
        return true;  // a common folder it can't name
    for (const auto& folder : folders) {
        for (const char* name : {"config", "config.worktree"})
            if (config_is_risky(folder / name)) return true;
        if (has_hook_git_runs(folder / "hooks")) return true;
        if (path_exists(folder / "objects" / "info" / "alternates")) return true;
    }
    // A ".git" folder's work tree is beside it; submodules there are
    // repositories of their own.
    if (git_dir.filename() == ".git" && path_exists(git_dir.parent_path() / ".gitmodules")) return true;
    return false;
}

}  // namespace pellora::sessions
