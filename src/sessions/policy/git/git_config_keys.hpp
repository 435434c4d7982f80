#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::sessions {

// One setting of a git configuration file: the section and key in lower case
// (as git compares them), the subsection as written, or none, and the value
// as git reads it (quotes and escapes undone, outer blanks dropped), or none
// for a key written alone, which git reads as true.
struct GitConfigKey {
    std::string section;
    std::optional<std::string> subsection;
    std::string key;
    std::optional<std::string> value;
};

// The settings a configuration file's text names, read with git's own
// syntax (sections old and new, quoted and continued values, comments);
// none when git would refuse the text.
[[nodiscard]] std::optional<std::vector<GitConfigKey>> read_git_config_keys(std::string_view text);

}  // namespace pellora::sessions
