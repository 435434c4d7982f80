#pragma once

#include <span>
#include <string>

namespace pellora::sessions {

// The command's own words name a file it writes, as a redirection does for
// any command: an output option (sort -o, git log --output, tree -o, find
// -fprint, sed -i, dd of=), or an operand that is written (tee's files,
// uniq's second file). Such a segment asks whatever rule names its command,
// and no rule is offered for it: a rule taken from a line that reads like a
// reader would let it write anywhere.
[[nodiscard]] bool names_file_it_writes(std::span<const std::string> words);

}  // namespace pellora::sessions
