#pragma once

#include <filesystem>

namespace pellora::sessions {

// The repository's own files could make a reading git command run a
// program or read elsewhere: its configuration sets something of that kind
// (filters, diff drivers, pagers, hooks, includes, signature checks, another
// work tree, a lazy fetch, …) or can't be read, it has a hook git runs,
// borrows objects from another place, or has submodules (each with a
// configuration of its own).
[[nodiscard]] bool repository_may_run_programs(const std::filesystem::path& git_dir);

}  // namespace pellora::sessions
