#pragma once

#include <string_view>

#include "commands.hpp"

namespace pellora::cli {

// The pellora skill an outside agent reads (SKILL.md with its front matter).
extern const std::string_view pellora_skill_text;

// `skill install --target DIR`: writes SKILL.md into DIR (made when
// missing; a relative DIR is taken from the working folder), replacing an
// older copy in one step. Needs no sign-in.
[[nodiscard]] Outcome skill_install(const Invocation& in, const Surroundings& around);

}  // namespace pellora::cli
