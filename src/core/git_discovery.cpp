#include "core/git_discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.hpp"

namespace fs = std::filesystem;

namespace pellora::core {
namespace {

// HEAD, commondir and ".git" files hold one line.
constexpr std::uint64_t pointer_file_bytes = 64 * 1024;

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool folder_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// As git tells a repository folder: HEAD, and objects and refs here or in
// the common folder a linked work tree names.
bool is_git_directory(const fs::path& folder) {
    if (!path_exists(folder / "HEAD")) return false;
    if (path_exists(folder / "commondir")) return true;
    return folder_exists(folder / "objects") && folder_exists(folder / "refs");
}

std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

// A ".git" file: "gitdir: <path>", relative to the file's folder.
std::optional<fs::path> git_file_target(const fs::path& file) {
    auto text = read_repository_file(file, pointer_file_bytes);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    fs::path path(trimmed(text->substr(7)));
    return path.is_absolute() ? path : file.parent_path() / path;
}

// Visits the folder (links resolved) and each folder above it, nearest
// first, until `visit` finds something.
template <class Visit>
auto walk_up(const fs::path& folder, Visit visit) -> decltype(visit(folder)) {
    std::error_code ec;
    fs::path at = fs::weakly_canonical(folder, ec);
    if (ec) at = folder;
    for (;;) {
        if (auto found = visit(at)) return found;
        if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
        at = at.parent_path();
    }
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
    return walk_up(folder, [](const fs::path& at) -> std::optional<fs::path> {
        std::error_code ec;
        if (fs::symlink_status(at / ".git", ec).type() != fs::file_type::not_found && !ec) return at;
        return std::nullopt;
    });
}

std::optional<fs::path> git_dir_of_entry(const fs::path& dot_git) {
    if (folder_exists(dot_git)) return is_git_directory(dot_git) ? std::optional(dot_git) : std::nullopt;
    if (path_exists(dot_git)) return git_file_target(dot_git);
    return std::nullopt;
}

std::optional<GitRepositoryPlace> find_git_repository(const fs::path& folder) {
    return walk_up(folder, [](const fs::path& at) -> std::optional<GitRepositoryPlace> {
        if (auto git_dir = git_dir_of_entry(at / ".git")) return GitRepositoryPlace{*git_dir, at};
        if (is_git_directory(at)) return GitRepositoryPlace{at, std::nullopt};
        return std::nullopt;
    });
}

std::optional<fs::path> find_git_dir(const fs::path& folder) {
    auto place = find_git_repository(folder);
    if (!place) return std::nullopt;
    return place->git_dir;
}

std::optional<fs::path> git_common_dir(const fs::path& git_dir) {
    auto common = read_repository_file(git_dir / "commondir", pointer_file_bytes);
    if (!common) return std::nullopt;
    fs::path path(trimmed(*common));
    return path.is_absolute() ? path : git_dir / path;
}

}  // namespace pellora::core
