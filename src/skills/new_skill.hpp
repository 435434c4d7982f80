#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "skills/skill_folder.hpp"

namespace pellora::skills {

// A description the person typed, trimmed and checked (required, at most
// 1,000 characters), or the sentence saying what is wrong.
[[nodiscard]] std::expected<std::string, std::string> new_skill_description(std::string_view typed);

// The description as one front-matter line: white space runs folded into
// single spaces, and quoted when a YAML reader would take it for something
// else.
[[nodiscard]] std::string front_matter_description(std::string_view description);

// The one-file skill the person starts from: SKILL.md from the template,
// checked like any other skill (its refusal's sentence on failure).
[[nodiscard]] std::expected<ReadySkill, std::string> new_skill_from_template(std::string_view name,
                                                                             std::string_view description);

}  // namespace pellora::skills
