#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "skills/skill_folder.hpp"

namespace pellora::skills {

// The rename the install swaps folders with (renameat2's flags); tests hand
// in one that fails.
using RenameFn = int (*)(const char* from, const char* to, unsigned int flags);
int rename_with_flags(const char* from, const char* to, unsigned int flags);

// Writes a checked skill into `skills/<name>` of a scope through a staging
// folder `.install-<name>-<hex>` beside it, replacing an installed copy
// whole: the two folders trade places in one step, so the skill is never
// missing, and the old copy goes under the staging name. Files get plain
// permissions (0666 before the mask) whatever the source's were. On failure
// the staging folder is gone and the earlier copy is still in place; after a
// kill at any moment the skill is the old or the new copy, whole.
[[nodiscard]] std::expected<void, std::string> install_skill_files(const std::filesystem::path& skills_dir,
                                                                   const ReadySkill& skill,
                                                                   RenameFn rename = &rename_with_flags);

// Removes the staging folders (and old copies) that installs cut short left
// in a skills folder. Only at start-up, when no install runs.
void settle_cut_installs(const std::filesystem::path& skills_dir);

}  // namespace pellora::skills
