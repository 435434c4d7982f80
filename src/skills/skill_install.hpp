#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "skills/skill_folder.hpp"

namespace pellora::skills {

// The rename the install swaps folders with; tests hand in one that fails.
using RenameFn = int (*)(const char* from, const char* to);

// Writes a checked skill into `skills/<name>` of a scope through a staging
// folder beside it, replacing an installed copy whole. Files get plain
// permissions (0666 before the mask) whatever the source's were. On failure
// the staging folder is gone and the earlier copy is still in place.
[[nodiscard]] std::expected<void, std::string> install_skill_files(const std::filesystem::path& skills_dir,
                                                                   const ReadySkill& skill,
                                                                   RenameFn rename = &::rename);

}  // namespace pellora::skills
