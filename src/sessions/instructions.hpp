#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "sessions/session_meta.hpp"
#include "skills/skill_scopes.hpp"

namespace pellora::sessions {

struct ProjectInfo;

// Where agents look for skills, in the order the instructions prefer them.
inline constexpr std::array<std::string_view, 2> skills_targets = {".claude/skills", ".agents/skills"};

// Copies the project's skills into the session and rewrites AGENTS.md and
// CLAUDE.md. Only the writing of those two files fails the refresh; every
// other problem is reported on the error output and the refresh goes on.
[[nodiscard]] core::IoResult<void> refresh_session_instructions(const std::filesystem::path& session_folder,
                                                                const SessionMeta& meta, const ProjectInfo& project,
                                                                const skills::SkillRoots& roots);

// The text AGENTS.md would hold, given the copied skills' lines (exposed for tests).
[[nodiscard]] std::string fill_instructions_template(std::string_view project, std::string_view project_id,
                                                     std::string_view skills, std::string_view brand,
                                                     std::string_view instructions, std::string_view shared);

[[nodiscard]] std::optional<std::filesystem::path> ensure_shared_folder(const std::optional<std::filesystem::path>& dir);
[[nodiscard]] core::IoResult<void> remove_path_any(const std::filesystem::path& path);
[[nodiscard]] core::IoResult<void> mirror_folder(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination);
[[nodiscard]] bool is_plain_name(std::string_view name);

}  // namespace pellora::sessions
