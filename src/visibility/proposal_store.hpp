#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sessions/runtime/stored_proposals.hpp"
#include "visibility/folder_inspection.hpp"
#include "visibility/proposal_check.hpp"

namespace pellora::visibility {

// How many stored proposals a project keeps.
inline constexpr std::size_t kept_proposals = 26;

// Who proposed and against what: the rest of a stored proposal's record.
struct ProposalOrigin {
    std::string project_id;
    std::string session_id;
    std::string agent_id;
    std::uint64_t proposed_at = 0;
    std::string site_folder;
    FolderInspection site;
};

// The stored record of an accepted check, keys in their declared order.
[[nodiscard]] nlohmann::ordered_json proposal_record(const ProposalOrigin& origin, const ProposalCheck& accepted);

// Writes files/<changeId> for every change, then proposal.json, into a new
// folder.
[[nodiscard]] std::expected<void, std::string> write_proposal_files(const std::filesystem::path& folder,
                                                                    const nlohmann::ordered_json& proposal,
                                                                    const std::vector<NormalizedChange>& changes);

// Puts the proposal in place as proposals/<snapshotId>, whole: built in a
// temporary folder and moved there, replacing an earlier one of the same
// snapshot. A failure leaves the store as it was. Call under visibility_lock.
[[nodiscard]] std::expected<void, std::string> store_proposal(const std::filesystem::path& data_dir,
                                                              std::string_view project_id,
                                                              const nlohmann::ordered_json& proposal,
                                                              const std::vector<NormalizedChange>& changes);

// Rewrites proposal.json of a stored proposal. Call under visibility_lock.
[[nodiscard]] std::expected<void, std::string> save_stored_proposal(const std::filesystem::path& data_dir,
                                                                    std::string_view project_id,
                                                                    const nlohmann::ordered_json& proposal);

using sessions::load_stored_proposals;
using sessions::Superseding;

// Keeps the 26 newest stored proposals (by name: version-7 ids start with
// their time); never fails.
void prune_stored_proposals(const std::filesystem::path& proposals);

// An accepted change of the last 28 days, as agents are told about it.
struct DecidedChange {
    std::vector<std::string> check_ids;
    std::string file;
    std::string applied_kind;
    std::optional<std::string> branch;
    std::uint64_t decided_at = 0;
};
[[nodiscard]] std::vector<DecidedChange> decided_changes(const std::filesystem::path& data_dir,
                                                         std::string_view project_id, std::uint64_t now_ms);

// Whether the path's metadata can be read (links followed).
[[nodiscard]] bool path_exists(const std::filesystem::path& path);

}  // namespace pellora::visibility
