#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "skills/skill_folder.hpp"

namespace pellora::skills {

// What an accepted entry name of an agent-configuration archive is.
struct ManifestEntry {};
struct InstructionsEntry {};
struct ConfigEntryFile {};
struct SkillFileEntry {
    std::string skill;
    std::string path;  // inside the skill
};
struct SharedFileEntry {
    std::string path;  // inside the shared folder
};
using ConfigEntry = std::variant<ManifestEntry, InstructionsEntry, ConfigEntryFile, SkillFileEntry, SharedFileEntry>;

struct EntryRefusal {
    std::string kind;  // outside, name, archive
    std::string why;
};

// The path rules of an archive entry: nothing that leaves the config's
// folder, only the parts a config holds.
[[nodiscard]] std::expected<ConfigEntry, EntryRefusal> classify_config_entry(std::string_view name);

// The checked contents of an archive; its own bytes are not kept.
struct ConfigZip {
    std::optional<std::uint64_t> exported_at;
    std::optional<std::string> kind;
    std::optional<std::string> instructions;
    std::vector<std::string> off;
    std::vector<ReadySkill> skills;               // by name
    std::map<std::string, std::string> shared;   // path → bytes
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// Whether archive bytes are an agent configuration pellora takes, reading
// nothing else: the contents, or every reason it isn't. Each entry is read
// at most to its cap plus one byte, so a hostile archive can't unpack more
// than the caps allow.
[[nodiscard]] std::expected<ConfigZip, std::vector<SkillRefusal>> check_config_zip(std::string_view bytes);

// A refusal as one sentence: its why alone for the archive as a whole.
[[nodiscard]] std::string zip_refusal_text(const SkillRefusal& refusal);

}  // namespace pellora::skills
