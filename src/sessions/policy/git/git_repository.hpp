#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/git_discovery.hpp"

namespace pellora::sessions {

// What a repository's own files may make git's reading commands (status,
// diff, log, show, …) do, run as the agent runs them: without optional locks,
// file-system monitor or pager. Its submodules count as well: whatever
// repository a gitlink of its index leads to is read in the same way.
struct GitRepositoryReading {
    // What could make it run a program, as a card names it: a setting (a
    // filter, a diff driver, an include, a signature check, …), a hook such
    // a command runs, objects borrowed from another place, or files that
    // can't be read as git reads them. Settings the agent's own command
    // line overrides (core.fsmonitor, core.pager) and those a reader never
    // uses (a pager without a terminal, signing keys, credentials where
    // nothing fetches, trace2, which git reads only from the person's own
    // files) don't count.
    std::optional<std::string> runs_program;
    [[nodiscard]] bool may_run_programs() const { return runs_program.has_value(); }
    // A partial clone: a command that needs an object the clone left out
    // fetches it from the promisor remote.
    bool fetches_lazily = false;
    // What git reads: each repository folder, common folder and work tree,
    // and the object folders it borrows (objects/info/alternates).
    std::vector<std::filesystem::path> folders;
    // Of those, git's own: the repository and common folders, where git keeps
    // its state files (HEAD, packed-refs, BISECT_START, rebase-merge/…), and
    // the object folders it borrows, which name further ones.
    std::vector<std::filesystem::path> git_folders;
    // Files its settings name that git reads and runs nothing of: patterns
    // and attributes (core.excludesFile, core.attributesFile), the order of a
    // diff's files (diff.orderFile) and a mailmap (mailmap.file).
    std::vector<std::filesystem::path> files_read;
};

// The repository at `place`, its work tree settled (`settle_git_repository`).
[[nodiscard]] GitRepositoryReading read_git_repository(const core::GitRepositoryPlace& place);

}  // namespace pellora::sessions
