#pragma once

#include <filesystem>
#include <vector>

#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {

struct PolicyContext;

// Where a segment of a line may start: the session folder, and after a
// change of folder (cd DIR, pushd DIR) also where that leads, as the change
// may fail and the line go on; `unknown` after a change the check can't
// follow. A change lands where bash's cd lands: its ".." drops the name
// before it (so through a link, "up/.." is where "up" was named), falling
// back to the kernel's reading of the path only where that name leads
// nowhere, as bash does.
struct SegmentFolders {
    std::vector<std::filesystem::path> folders;
    bool unknown = false;
};
[[nodiscard]] std::vector<SegmentFolders> segment_folders(const PolicyContext& context, const ShellLine& line);

// The segment is a change of the shell's folder (cd, pushd, popd).
[[nodiscard]] bool changes_folder(const ShellSegment& segment);

// It only changes the shell's folder, with words as written: a builtin that
// runs no program.
[[nodiscard]] bool changes_folder_only(const ShellSegment& segment);

}  // namespace pellora::sessions
