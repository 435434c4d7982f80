#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/git_discovery.hpp"
#include "sessions/policy/policy_types.hpp"

namespace pellora::sessions {

// A repository with its work tree where its own settings put it, as git
// sets it up: core.worktree (relative to the repository folder) and
// core.bare, read from the common folder's settings (and a linked work
// tree's config.worktree where extensions.worktreeConfig says so; a linked
// work tree takes neither from the common folder). None where those settings
// stop git: a format version or extension it doesn't know, settings it
// can't parse, a work tree it can't enter. Settings that aren't a file the
// check reads (a terminal, a pipe) leave the place as it is.
[[nodiscard]] std::optional<core::GitRepositoryPlace> settle_git_repository(core::GitRepositoryPlace place);

// The repository a git line uses, started in `folder` (where the line
// starts, `context.folder()`, with its -C folders `entered` as written,
// resolved): read from the files as git reads them, and asked of git itself
// under the agent's settings (`ask_git_for_repository`). A repository the
// reading stops at only for its owner is the one read where git's answer is
// that one: git honours a safe.directory setting there.
struct GitLocation {
    // The repository, its work tree settled; none where git uses none.
    std::optional<core::GitRepositoryPlace> place;
    // Why the check can't vouch for that, as a card says it: git's own
    // answer differs from the reading, or git gave none. Nothing when they
    // agree.
    std::optional<std::string> unclear;
};
[[nodiscard]] GitLocation locate_git_repository(const PolicyContext& context, const std::filesystem::path& folder,
                                                std::span<const std::string> entered);

}  // namespace pellora::sessions
