#include "core/git_discovery.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.hpp"

namespace fs = std::filesystem;

namespace pellora::core {
namespace {

// git reads a ".git" file of at most 1 MiB; a "commondir" past this names
// no folder git could resolve.
constexpr std::uint64_t git_file_bytes = 1024 * 1024;
constexpr std::uint64_t commondir_bytes = 64 * 1024;

// What git makes of a folder as a repository folder.
enum class GitFolder { Repository, NotRepository, GitStops };

// Text as git uses it after reading it into a string: up to its first NUL.
std::string c_string(std::string text) {
    text.resize(std::min(text.find('\0'), text.size()));
    return text;
}

void drop_line_ends(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

bool git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first bytes of a regular file, at most `most`; none for anything else
// (git would wait on a FIFO, and reads nothing from a folder).
std::optional<std::string> read_head_of(const fs::path& path, std::size_t most) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> out;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        auto bytes = read_descriptor(fd, most);
        if (bytes) out = std::move(*bytes);
    }
    ::close(fd);
    return out;
}

// A HEAD git takes as valid: a link whose target begins "refs/", or a
// file holding "ref:" and, after blanks, "refs/…", or a full object id
// (40 hexadecimal digits, whatever follows).
bool valid_head(const fs::path& head) {
    struct stat info {};
    if (::lstat(head.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) {
        char target[256];
        ssize_t length = ::readlink(head.c_str(), target, sizeof target - 1);
        return length >= 5 && std::string_view(target, static_cast<std::size_t>(length)).starts_with("refs/");
    }
    auto read = read_head_of(head, 255);
    if (!read) return false;
    const std::string text = c_string(std::move(*read));
    if (text.starts_with("ref:")) {
        std::size_t at = 4;
        while (at < text.size() && git_space(text[at])) ++at;
        if (std::string_view(text).substr(at).starts_with("refs/")) return true;
    }
    return text.size() >= 40 && std::all_of(text.begin(), text.begin() + 40, hex_digit);
}

// A path as git resolves it with its own realpath: every part of it must be
// there but the last.
std::optional<fs::path> git_real_path(const fs::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return fs::path(resolved);
    if (errno != ENOENT) return std::nullopt;
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == ".." || !::realpath(path.parent_path().c_str(), resolved))
        return std::nullopt;
    return fs::path(resolved) / name;
}

// The common folder git takes for a repository folder: the one "commondir"
// names, else the folder itself; an unreadable "commondir" stops git.
enum class CommonDir { Own, Named, Unreadable };
CommonDir common_dir_of(const fs::path& git_dir, fs::path& common) {
    fs::path file = git_dir / "commondir";
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        common = git_dir;
        return CommonDir::Own;
    }
    auto text = read_repository_file(file, commondir_bytes);
    if (!text) return CommonDir::Unreadable;
    drop_line_ends(*text);
    std::string named = c_string(std::move(*text));
    if (named.empty()) return CommonDir::Unreadable;
    auto real = git_real_path(named.starts_with('/') ? fs::path(named) : fs::path(git_dir.string() + "/" + named));
    if (!real) return CommonDir::Unreadable;
    common = *real;
    return CommonDir::Named;
}

// As git tells a repository folder: a valid HEAD, then objects and refs it
// may enter in the common folder.
GitFolder git_folder(const fs::path& folder, fs::path* common_out = nullptr) {
    if (!valid_head(folder / "HEAD")) return GitFolder::NotRepository;
    fs::path common;
    if (common_dir_of(folder, common) == CommonDir::Unreadable) return GitFolder::GitStops;
    if (::access((common / "objects").c_str(), X_OK) != 0 || ::access((common / "refs").c_str(), X_OK) != 0)
        return GitFolder::NotRepository;
    if (common_out) *common_out = common;
    return GitFolder::Repository;
}

// A ".git" file: "gitdir: " and a path (relative to the file's folder) to a
// folder git takes for a repository; anything else stops git.
enum class GitFile { Names, Missing, NotAFile, GitStops };
GitFile git_file_target(const fs::path& file, fs::path& target) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return GitFile::Missing;
    if (!S_ISREG(info.st_mode)) return GitFile::NotAFile;
    auto text = read_repository_file(file, git_file_bytes);
    if (!text || !text->starts_with("gitdir: ")) return GitFile::GitStops;
    drop_line_ends(*text);
    if (text->size() < 9) return GitFile::GitStops;
    std::string named = c_string(text->substr(8));
    fs::path path = named.starts_with('/') ? fs::path(named) : fs::path(file.parent_path().string() + "/" + named);
    if (git_folder(path) != GitFolder::Repository) return GitFile::GitStops;
    auto real = git_real_path(path);
    if (!real) return GitFile::GitStops;
    target = *real;
    return GitFile::Names;
}

// git uses only what the account owns (root: what root owns), unless a
// safe.directory setting names it.
bool owned(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return info.st_uid == ::geteuid();
}

std::optional<GitRepositoryPlace> place_of(const fs::path& git_dir, std::optional<fs::path> work_tree) {
    auto real = git_real_path(git_dir);
    fs::path common;
    if (!real || git_folder(*real, &common) != GitFolder::Repository) return std::nullopt;
    return GitRepositoryPlace{*real, common, std::move(work_tree)};
}

// What the walk makes of one folder: a repository, none (go on up), or an
// end with no repository.
enum class Step { Found, GoOn, Stop };

Step look_in(const fs::path& at, GitRepositorySearch& search) {
    // git goes no further than a repository it finds, whether it uses it or
    // refuses its owner.
    auto take = [&](bool owned_all, const fs::path& git_dir, std::optional<fs::path> work_tree) {
        (owned_all ? search.found : search.not_owned) = place_of(git_dir, std::move(work_tree));
        return search.found ? Step::Found : Step::Stop;
    };
    fs::path dot_git = at / ".git", target;
    switch (git_file_target(dot_git, target)) {
        case GitFile::GitStops: return Step::Stop;
        case GitFile::Names: return take(owned(dot_git) && owned(at) && owned(target), target, at);
        case GitFile::NotAFile:
            switch (git_folder(dot_git)) {
                case GitFolder::GitStops: return Step::Stop;
                case GitFolder::Repository: return take(owned(at) && owned(dot_git), dot_git, at);
                case GitFolder::NotRepository: break;
            }
            break;
        case GitFile::Missing: break;
    }
    switch (git_folder(at)) {
        case GitFolder::GitStops: return Step::Stop;
        case GitFolder::Repository: return take(owned(at), at, std::nullopt);
        case GitFolder::NotRepository: break;
    }
    return Step::GoOn;
}

}  // namespace

std::optional<std::string> read_repository_file(const fs::path& path, std::uint64_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> out;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= max_bytes) {
        // One byte past the limit tells a file that grew since from one that didn't.
        auto bytes = read_descriptor(fd, max_bytes + 1);
        if (bytes && bytes->size() <= max_bytes) out = std::move(*bytes);
    }
    ::close(fd);
    return out;
}

std::optional<fs::path> find_git_holder(const fs::path& folder) {
    std::error_code ec;
    fs::path at = fs::weakly_canonical(folder, ec);
    if (ec) at = folder;
    for (;;) {
        if (fs::symlink_status(at / ".git", ec).type() != fs::file_type::not_found && !ec) return at;
        if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
        at = at.parent_path();
    }
}

std::optional<GitRepositoryPlace> git_dir_of_entry(const fs::path& dot_git) {
    fs::path target;
    switch (git_file_target(dot_git, target)) {
        case GitFile::Names: return place_of(target, dot_git.parent_path());
        case GitFile::NotAFile: return place_of(dot_git, dot_git.parent_path());
        case GitFile::Missing:
        case GitFile::GitStops: break;
    }
    return std::nullopt;
}

GitRepositorySearch search_git_repository(const fs::path& folder) {
    // Where git starts once its -C folders are entered: the folder as the
    // kernel resolves it.
    GitRepositorySearch search;
    std::error_code ec;
    fs::path at = fs::canonical(folder, ec);
    struct stat start {};
    if (ec || ::stat(at.c_str(), &start) != 0 || !S_ISDIR(start.st_mode)) return search;
    for (;;) {
        if (look_in(at, search) != Step::GoOn || at.parent_path() == at) return search;
        at = at.parent_path();
        // git doesn't walk across a file-system boundary.
        struct stat above {};
        if (::stat(at.c_str(), &above) != 0 || above.st_dev != start.st_dev) return search;
    }
}

std::optional<GitRepositoryPlace> find_git_repository(const fs::path& folder) { return search_git_repository(folder).found; }

std::optional<fs::path> find_git_dir(const fs::path& folder) {
    auto place = find_git_repository(folder);
    if (!place) return std::nullopt;
    return place->git_dir;
}

std::optional<fs::path> git_common_dir(const fs::path& git_dir) {
    fs::path common;
    return common_dir_of(git_dir, common) == CommonDir::Named ? std::optional(common) : std::nullopt;
}

}  // namespace pellora::core
