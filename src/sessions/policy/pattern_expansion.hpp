#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellora::sessions {

struct PolicyContext;

// The names `pattern` matches now, as bash expands it in the session folder:
// no dot file unless a name of the pattern starts with ".", and a wildcard
// never gives "." or "..".
[[nodiscard]] std::vector<std::string> pattern_matches(const PolicyContext& context, std::string_view pattern);

}  // namespace pellora::sessions
