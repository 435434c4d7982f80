#pragma once

#include <filesystem>
#include <optional>

namespace pellora::sessions {

// The repository folder (the one holding HEAD, objects and refs) that git,
// started in `folder`, would use: found by walking up as git does, through a
// ".git" folder or file, or a folder that is itself a repository, whatever
// its name.
[[nodiscard]] std::optional<std::filesystem::path> find_git_dir(const std::filesystem::path& folder);

// The common folder a linked work tree's repository folder names (in its
// "commondir" file), where git reads the objects and refs; none without one.
[[nodiscard]] std::optional<std::filesystem::path> git_common_dir(const std::filesystem::path& git_dir);

// The repository's own files could make a reading git command run a
// program or read elsewhere: its configuration names a setting of that kind
// (filters, diff drivers, pagers, hooks, includes, signature checks, another
// work tree, …), it has an executable hook, borrows objects from another
// place, or has submodules (each with a configuration of its own). Read
// conservatively: the mere name of such a setting anywhere counts.
[[nodiscard]] bool repository_may_run_programs(const std::filesystem::path& git_dir);

}  // namespace pellora::sessions
