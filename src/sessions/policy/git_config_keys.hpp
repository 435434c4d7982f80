#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::sessions {

// One setting of a git configuration file: the section and key in lower case
// (as git compares them), the subsection as written, or none.
struct GitConfigKey {
    std::string section;
    std::optional<std::string> subsection;
    std::string key;
};

// The settings a configuration file's text names, read with git's own
// syntax (sections old and new, quoted and continued values, comments);
// none when git would refuse the text.
[[nodiscard]] std::optional<std::vector<GitConfigKey>> read_git_config_keys(std::string_view text);

}  // namespace pellora::sessions
