#pragma once

#include <string_view>

#include "sessions/policy/option_parser.hpp"

namespace pellora::sessions {

struct PolicyContext;

// grep's and rg's operands as the tools read them: the first is the
// pattern, not a file, unless -e or -f gave one (or rg only lists files);
// a walk (grep -r, "-d recurse"; rg always) without files searches the
// working folder.
void read_search_operands(std::string_view command, ParsedCommand& parsed);

// A walk from the session folder that never enters .pellora: rg, which
// leaves hidden folders out unless told otherwise (--hidden, -uu) or let in
// by a -g glob or an ignore file's exception; grep told to skip it.
[[nodiscard]] bool walk_skips_app_records(const PolicyContext& context, std::string_view command,
                                          const ParsedCommand& parsed);

}  // namespace pellora::sessions
