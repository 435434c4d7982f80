#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "confinement/confinement.hpp"

namespace pellora::agent {

// The line's text with each of its outside commands started through the
// pass to the fence's keeper (`pass_program N`, put before the command's
// first word): the line's shell, fenced, runs everything else.
[[nodiscard]] std::string line_with_passes(std::string_view command, const std::vector<OutsideCommand>& outside,
                                           const std::filesystem::path& pass_program);

// The words bash handed the pass are those the rule was judged for: each as
// judged, and a pattern either as written (where nothing matched it) or as
// one or more names it matches, none of which reads as an option or is "."
// or "..". Whatever an earlier command of the line made, no other word runs.
[[nodiscard]] bool words_as_vouched(const OutsideCommand& vouched, std::span<const std::string> words);

// A word of the command (or the value after its "="), from `folder`, that
// leads to a device other than those every program reads (null, zero,
// full, random, urandom): a terminal or console, which no rule opens to a
// command of the allowlist. The word, or nothing.
[[nodiscard]] std::optional<std::string> names_device(int folder, std::span<const std::string> words);

// The environment of a command let out of the fence: the agent's own for
// commands that run as they are (`unconfined`), with what the line's shell
// changed of the one it was given (`fenced`) as it handed it over
// (`handed`), as bash would have handed it on unfenced.
[[nodiscard]] std::map<std::string, std::string> outside_environment(const std::map<std::string, std::string>& unconfined,
                                                                     const std::map<std::string, std::string>& fenced,
                                                                     const std::map<std::string, std::string>& handed);

}  // namespace pellora::agent
