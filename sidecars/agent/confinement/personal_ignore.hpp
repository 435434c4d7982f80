#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace pellora::agent {

// The person's own git ignore patterns: the file their global settings name
// as `core.excludesFile` (includes followed, as git reads them), else git's
// default place for it ($XDG_CONFIG_HOME/git/ignore, ~/.config/git/ignore).
// A tainted command reads none of the person's settings, yet keeps these:
// a file of patterns runs nothing, and without them git lists what the
// person told it to leave out (.DS_Store). Nothing where there is no such
// file, it isn't a regular file or it holds more than 1 MiB. `git` is the
// system's (never one the agent could have written), `env` the command's
// (HOME, PATH, XDG_CONFIG_HOME, GIT_CONFIG_GLOBAL count).
[[nodiscard]] std::optional<std::string> personal_ignore_patterns(const std::filesystem::path& git,
                                                                  const std::map<std::string, std::string>& env);

}  // namespace pellora::agent
