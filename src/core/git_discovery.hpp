#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pellora::core {

// The nearest folder, the folder itself first (links resolved), holding a
// ".git" entry of any kind: a folder, a file, a link, even a broken one.
[[nodiscard]] std::optional<std::filesystem::path> find_git_holder(const std::filesystem::path& folder);

// A repository as git finds it: its folder (HEAD, the index, a linked work
// tree's own state), its common folder (objects, refs, settings and hooks:
// the folder a "commondir" file names, else the same one), and the folder
// whose ".git" entry led to it, none for a folder that is itself a
// repository. The repository's settings (core.worktree, core.bare) may still
// move or drop that work tree. Paths are canonical.
struct GitRepositoryPlace {
    std::filesystem::path git_dir;
    std::filesystem::path common_dir;
    std::optional<std::filesystem::path> work_tree;
};

// The repository git (2.39, with none of its variables set) uses started in
// `folder`: walking up from it (links resolved), in each folder first its
// ".git" (a folder git takes for a repository, or a file naming one), then
// the folder itself. None where git finds nothing or stops with an error
// before using one: a folder it can't enter, a ".git" file it can't read as
// one, a "commondir" it can't read, a repository the account doesn't own
// (which only a safe.directory setting lets git use), a file-system boundary
// on the way up.
[[nodiscard]] std::optional<GitRepositoryPlace> find_git_repository(const std::filesystem::path& folder);

// The same walk, and where it stopped at a repository only because the
// account doesn't own it: the one git uses there when a safe.directory
// setting of the person's (or the system's) names it.
struct GitRepositorySearch {
    std::optional<GitRepositoryPlace> found;
    std::optional<GitRepositoryPlace> not_owned;
};
[[nodiscard]] GitRepositorySearch search_git_repository(const std::filesystem::path& folder);
[[nodiscard]] std::optional<std::filesystem::path> find_git_dir(const std::filesystem::path& folder);

// The repository a ".git" entry stands for where git is told to use it
// (as it enters a submodule): the folder itself when git takes it for a
// repository, the repository a ".git" file names; none otherwise.
[[nodiscard]] std::optional<GitRepositoryPlace> git_dir_of_entry(const std::filesystem::path& dot_git);

// The common folder a linked work tree's repository folder names in its
// "commondir" file, as git resolves it; none without a file or where git
// can't resolve it.
[[nodiscard]] std::optional<std::filesystem::path> git_common_dir(const std::filesystem::path& git_dir);

// A small file of a repository, as bytes: none when it is missing, isn't a
// regular file (a FIFO planted there can't make the read wait) or is longer
// than `max_bytes`.
[[nodiscard]] std::optional<std::string> read_repository_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes);

}  // namespace pellora::core
