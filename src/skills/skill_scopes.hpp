#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "core/files.hpp"

namespace pellora::skills {

// The person's own scopes: all their projects, or one project.
enum class Scope { Personal, Project };

// "personal" or "project"; any other word is the usage error the commands answer.
[[nodiscard]] std::expected<Scope, core::CommandError> parse_scope(std::string_view word);
[[nodiscard]] std::string_view scope_word(Scope scope);

enum class SkillOrigin { Project, Personal, Builtin };
[[nodiscard]] std::string_view origin_word(SkillOrigin origin);

// Where a project's skills come from: the built-in folder is itself a skills
// folder; the personal and project roots hold a `skills` folder, AGENTS.md
// and config.json. The project root is absent for an invalid project id.
struct SkillRoots {
    std::optional<std::filesystem::path> builtin;
    std::filesystem::path personal;
    std::optional<std::filesystem::path> project;
};

struct ScannedSkill {
    std::string name;
    std::filesystem::path dir;
    std::string description;
    std::optional<std::string> argument_hint;
    bool manual = false;
    SkillOrigin origin = SkillOrigin::Builtin;
    std::optional<SkillOrigin> replaces;
};

struct SkippedSkill {
    std::string name;
    std::filesystem::path dir;
    std::string why;
    SkillOrigin origin = SkillOrigin::Builtin;
};

struct SkillScan {
    std::vector<ScannedSkill> skills;    // winners, by name
    std::vector<ScannedSkill> shadowed;  // hidden by a winner, in root order
    std::vector<SkippedSkill> skipped;
    std::vector<std::string> off;        // the project's off list as read
    bool complete = true;
};

[[nodiscard]] SkillRoots skill_roots(const std::filesystem::path& data_dir,
                                     const std::optional<std::filesystem::path>& builtin_dir,
                                     std::string_view project_id);

[[nodiscard]] SkillScan scan_skills(const SkillRoots& roots);

[[nodiscard]] std::vector<std::string> read_off_list(const std::filesystem::path& root);

// The value of a root's config.json: the JSON value, nothing when missing,
// or the text of what is wrong with it.
struct ConfigMissing {};
using ScopeConfig = std::variant<nlohmann::json, ConfigMissing, std::string>;
[[nodiscard]] ScopeConfig read_scope_config(const std::filesystem::path& root);

// Turns a skill off or on for a root; answers the new sorted off list. A
// config.json that is there but can't be read as an object is first copied
// to config.json.invalid-<ms> beside it; when that copy fails nothing changes.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> set_skill_off(const std::filesystem::path& root,
                                                                                 std::string_view name, bool off);

// Writes a file of a scope root whole, refusing a root that is a link or a
// file and a target that is not a regular file.
[[nodiscard]] std::expected<void, std::string> write_scope_file(const std::filesystem::path& file,
                                                                std::string_view bytes);
[[nodiscard]] std::expected<void, std::string> ensure_real_folder(const std::filesystem::path& dir);

// The whole AGENTS.md of a root, trimmed; empty when missing or blank.
[[nodiscard]] std::string read_scope_instructions(const std::filesystem::path& root);

}  // namespace pellora::skills
