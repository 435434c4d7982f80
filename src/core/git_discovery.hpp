#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pellora::core {

// The nearest folder, the folder itself first (links resolved), holding a
// ".git" entry of any kind: a folder, a file, a link, even a broken one.
[[nodiscard]] std::optional<std::filesystem::path> find_git_holder(const std::filesystem::path& folder);

// A repository as git finds it: its folder (the one holding HEAD, objects
// and refs) and the work tree beside the ".git" entry that led to it, none
// for a folder that is itself the repository.
struct GitRepositoryPlace {
    std::filesystem::path git_dir;
    std::optional<std::filesystem::path> work_tree;
};

// The repository that git, started in `folder`, would use: found by walking
// up as git does, through a ".git" folder or file, or a folder that is
// itself a repository, whatever its name.
[[nodiscard]] std::optional<GitRepositoryPlace> find_git_repository(const std::filesystem::path& folder);
[[nodiscard]] std::optional<std::filesystem::path> find_git_dir(const std::filesystem::path& folder);

// The repository folder a ".git" entry stands for: the folder itself when
// git takes it for one, the folder a ".git" file names; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> git_dir_of_entry(const std::filesystem::path& dot_git);

// The common folder a linked work tree's repository folder names (in its
// "commondir" file), where git reads the objects and refs; none without one.
[[nodiscard]] std::optional<std::filesystem::path> git_common_dir(const std::filesystem::path& git_dir);

// A small file of a repository, as bytes: none when it is missing, isn't a
// regular file (a FIFO planted there can't make the read wait) or is longer
// than `max_bytes`.
[[nodiscard]] std::optional<std::string> read_repository_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes);

}  // namespace pellora::core
