#pragma once

#include <string_view>

namespace pellora::sessions {

struct PolicyContext;
struct ShellSegment;

// A path, walked from the session folder as the kernel walks it, passes
// through or arrives at a terminal or console: by name (/dev/tty…,
// /dev/pts/…, /dev/ptmx, /dev/console, the consoles' screens /dev/vcs…, and
// the names of open descriptors, /dev/fd/…, /dev/std…, /proc/…/fd/…, which
// may be one) or as a character device a terminal driver serves. A
// command that opens one reads what is typed into another tab, or types
// into it.
[[nodiscard]] bool path_names_terminal(const PolicyContext& context, std::string_view path);

// A word of the segment, a "<" file among them, names a terminal: as a
// whole, as the value after an "=" (if=/dev/tty, --file=…), or from a
// "/dev/" or "/proc/" inside it (-f/dev/tty). A pattern does when bash
// would list the root, /dev or /proc to expand it.
[[nodiscard]] bool segment_names_terminal(const PolicyContext& context, const ShellSegment& segment);

// A pattern of the segment matches, now, a name that leads to a terminal or
// console, or passes on its way through a link to their folder (a cloned
// repository can carry such links). Confined, the kernel keeps them shut;
// unconfined, bash hands the name to the command.
[[nodiscard]] bool segment_patterns_reach_terminal(const PolicyContext& context, const ShellSegment& segment);

}  // namespace pellora::sessions
