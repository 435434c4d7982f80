#pragma once

#include <filesystem>
#include <vector>

#include "core/git_discovery.hpp"

namespace pellora::sessions {

// What a repository's own files may make git's reading commands (status,
// diff, log, show, …) do, run as the agent runs them: without optional locks,
// file-system monitor or pager. Its submodules count as well: whatever
// repository a gitlink of its index leads to is read in the same way.
struct GitRepositoryReading {
    // A setting (a filter, a diff driver, an include, a signature check, …),
    // a hook such a command runs, objects borrowed from another place, or
    // files that can't be read as git reads them.
    bool may_run_programs = false;
    // A partial clone: a command that needs an object the clone left out
    // fetches it from the promisor remote.
    bool fetches_lazily = false;
    // What git reads: each repository folder, common folder and work tree.
    std::vector<std::filesystem::path> folders;
};

[[nodiscard]] GitRepositoryReading read_git_repository(const core::GitRepositoryPlace& place);

}  // namespace pellora::sessions
