#pragma once

#include <map>
#include <string>
#include <string_view>

#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {

struct PolicyContext;

// The command text with each plain expansion of a parameter in `values`
// ($NAME or ${NAME}, bare or inside double quotes) replaced by its value,
// as bash would expand it; everything else as written. Single quotes, ANSI-C
// quotes and escapes keep their "$". Values are plain path text (no blank,
// quote, "$", backslash, glob or shell character), so what bash makes of
// the replaced text is what the reader reads.
[[nodiscard]] std::string expand_known_parameters(std::string_view command,
                                                  const std::map<std::string, std::string>& values);

// The line as the allowlist judges it: `line` (read from `command`) with
// $HOME (this program's home, which the agent's commands share) and $PWD
// (the session folder, unless the line changes folder) filled in; a segment
// whose words only those made unsure reads as its words, marked
// `known_values`. Where nothing is filled in, `line` as it is.
[[nodiscard]] ShellLine with_known_parameters(const PolicyContext& context, std::string_view command,
                                             const ShellLine& line);

}  // namespace pellora::sessions
