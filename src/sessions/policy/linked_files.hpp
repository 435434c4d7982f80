#pragma once

#include <cstddef>
#include <filesystem>

namespace pellora::sessions {

// Files with more than one name. A hard link placed in the session folder
// (cp -al, rsync --link-dest) reads there as one of the session's files to
// the kernel, whatever file it is: for a command run as nobody through the
// idmapped view of the session, one only root may read too.

// The path names a file, not a folder, that has other names as well.
[[nodiscard]] bool has_other_names(const std::filesystem::path& path);

// What a walk down from `folder` (links not followed, as grep -r and rg walk)
// meets of files only root may read that have other names. `Unchecked`: it
// holds more than `limit` entries, or one that couldn't be looked at.
enum class LinkedWalk { None, RootOnlyLink, Unchecked };
[[nodiscard]] LinkedWalk root_only_links_below(const std::filesystem::path& folder, std::size_t limit);

}  // namespace pellora::sessions
