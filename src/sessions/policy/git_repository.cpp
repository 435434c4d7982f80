#include "sessions/policy/git_repository.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool folder_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// As git tells a repository folder: HEAD, and objects and refs here or in
// the common folder a linked work tree names.
bool is_git_directory(const fs::path& folder) {
    if (!path_exists(folder / "HEAD")) return false;
    if (path_exists(folder / "commondir")) return true;
    return folder_exists(folder / "objects") && folder_exists(folder / "refs");
}

// A ".git" file: "gitdir: <path>", relative to the file's folder.
std::optional<fs::path> git_file_target(const fs::path& file) {
    auto text = read_text(file);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    std::string target = text->substr(7);
    auto trim = [](std::string& s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t\r\n") + 1);
    };
    trim(target);
    fs::path path(target);
    return path.is_absolute() ? path : file.parent_path() / path;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Names of settings that run a program, read files elsewhere or bring in
// more configuration, as parts of section or key names. A promisor remote
// (a partial clone's) makes a reading command fetch any object it lacks, and
// the fetch runs whatever transport the remote's address names (an "ext::"
// address is a shell command).
constexpr std::array<std::string_view, 25> risky_names = {
    "fsmonitor", "pager",   "external", "textconv", "command",  "filter",     "hook",   "include",
    "gpg",       "signature", "program", "askpass", "editor",   "worktree",   "mailmap", "alternate",
    "helper",    "proxy",   "attributes", "excludesfile", "tool", "driver", "pretty", "promisor", "partialclone"};

bool config_is_risky(const fs::path& file) {
    auto text = read_text(file);
    if (!text) return path_exists(file);  // there but unreadable: can't tell
    std::string folded = lower(*text);
    return std::any_of(risky_names.begin(), risky_names.end(),
                       [&](std::string_view name) { return folded.find(name) != std::string::npos; });
}

bool has_executable_hook(const fs::path& hooks) {
    std::error_code ec;
    for (fs::directory_iterator it(hooks, ec), end; !ec && it != end; it.increment(ec))
        if (::access(it->path().c_str(), X_OK) == 0 && !folder_exists(it->path())) return true;
    return false;
}

}  // namespace

std::optional<fs::path> find_git_dir(const fs::path& folder) {
    std::error_code ec;
    fs::path at = fs::weakly_canonical(folder, ec);
    if (ec) at = folder;
    for (;;) {
        fs::path dot_git = at / ".git";
        if (folder_exists(dot_git) && is_git_directory(dot_git)) return dot_git;
        if (path_exists(dot_git) && !folder_exists(dot_git))
            if (auto target = git_file_target(dot_git)) return *target;
        if (is_git_directory(at)) return at;
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

std::optional<fs::path> git_common_dir(const fs::path& git_dir) {
    auto common = read_text(git_dir / "commondir");
    if (!common) return std::nullopt;
    std::string text = *common;
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    fs::path path(text);
    return path.is_absolute() ? path : git_dir / path;
}

bool repository_may_run_programs(const fs::path& git_dir) {
    std::vector<fs::path> folders{git_dir};
    if (auto common = git_common_dir(git_dir)) folders.push_back(*common);
    for (const auto& folder : folders) {
        for (const char* name : {"config", "config.worktree"})
            if (config_is_risky(folder / name)) return true;
        if (has_executable_hook(folder / "hooks")) return true;
        if (path_exists(folder / "objects" / "info" / "alternates")) return true;
    }
    // A ".git" folder's work tree is beside it; submodules there are
    // repositories of their own.
    if (git_dir.filename() == ".git" && path_exists(git_dir.parent_path() / ".gitmodules")) return true;
    return false;
}

}  // namespace pellora::sessions
