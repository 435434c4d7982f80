#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

// <data>/projects/<projectId>/visibility, or nothing for a project id that
// names no project folder. Nothing is created or looked at.
[[nodiscard]] std::optional<std::filesystem::path> visibility_dir(const std::filesystem::path& data_dir,
                                                                  std::string_view project_id);
// <visibility_dir>/proposals
[[nodiscard]] std::optional<std::filesystem::path> proposals_dir(const std::filesystem::path& data_dir,
                                                                 std::string_view project_id);

// 36 characters: hexadecimal digits of either case with "-" at 8, 13, 18 and 23.
[[nodiscard]] bool is_uuid(std::string_view text);

// The file's JSON value; nothing when it doesn't exist; the failure's text
// when it can't be read or isn't JSON.
[[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string> read_json_file_opt(
    const std::filesystem::path& path);

// proposals/<snapshotId>/proposal.json of the project, settled as
// load_stored_proposals settles it; nothing for a snapshot id that isn't a
// UUID, a project without a visibility folder, or a file that is missing,
// unreadable or not JSON. Never fails.
[[nodiscard]] std::optional<nlohmann::json> load_stored_proposal(const std::filesystem::path& data_dir,
                                                                 std::string_view project_id,
                                                                 std::string_view snapshot_id);

// Names of the folder's entries that are UUIDs (stored proposals).
[[nodiscard]] std::vector<std::string> stored_proposal_names(const std::filesystem::path& proposals);

// Whether a listing leaves the pending changes of older proposals as they
// are stored, or reads them as superseded by the newest proposal.
enum class Superseding { AsStored, Settled };

// Every readable stored proposal, newest proposedAt first (those without a
// whole non-negative proposedAt last). Settled: only the newest proposal can
// hold pending changes; a pending change of an older one (left behind when
// storing a proposal was cut short before the older ones were superseded)
// reads as superseded by the newest, so nothing is offered or counted twice.
[[nodiscard]] std::vector<nlohmann::json> load_stored_proposals(const std::filesystem::path& data_dir,
                                                                std::string_view project_id,
                                                                Superseding superseding = Superseding::Settled);

// Deep comparison. Numbers compare by kind (whole or fractional) and value,
// so 1 and 1.0 differ while an integer read as signed or unsigned doesn't.
[[nodiscard]] bool json_values_differ(const nlohmann::json& old_value, const nlohmann::json& new_value);

}  // namespace pellora::sessions
