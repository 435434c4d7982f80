#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "skills/skill_folder.hpp"

namespace pellora::skills {

// SHA-256 over a skill's files in path order, each fed as the path's length
// (u64, little-endian), the path, the content's length and the content; 64
// lower-case hexadecimal digits. What the person reviewed is what installs.
[[nodiscard]] std::string proposal_digest(const SkillFiles& files);

// `work/skills/<name>` of a session folder, as long as `work` and
// `work/skills` are still real folders of the session (not links).
[[nodiscard]] std::expected<std::filesystem::path, SkillRefusal> draft_skill_folder(
    const std::filesystem::path& session_folder, const std::string& name);

}  // namespace pellora::skills
