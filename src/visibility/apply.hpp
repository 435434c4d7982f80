#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "visibility/change_fit.hpp"
#include "visibility/visibility_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// One of the person's decisions on a change of the reviewed proposal.
struct Decision {
    std::string change_id;
    std::string decision;               // "accept" or "decline"
    std::optional<std::string> sha256;  // the change's hash as the review showed it
};

// SHA-256 of the compact JSON of [snapshotId, siteFolder, git, proposedAt,
// [[id, file, op, baseSha256, sha256, state] per change]]: every decision
// changes it.
[[nodiscard]] std::string proposal_digest(const nlohmann::json& proposal);

// files/<id> of the stored proposal when it is still what was proposed: a
// regular file of at most 256 KiB whose hash is the change's, in UTF-8.
[[nodiscard]] std::expected<std::string, Misfit> read_stored_copy(const std::filesystem::path& data_dir,
                                                                  std::string_view project_id,
                                                                  std::string_view snapshot_id,
                                                                  const nlohmann::json& change);

// The configured site folder, canonical, while it is still a folder.
[[nodiscard]] VisibilityResult<std::optional<std::filesystem::path>> current_site_folder(
    const std::filesystem::path& data_dir, std::string_view project_id);

// Carries the person's decisions out: accepted changes into a plain folder
// (originals kept) or onto a new branch, everything recorded in the stored
// proposal and declined.json; a failure takes back whatever was written.
[[nodiscard]] VisibilityResult<nlohmann::json> visibility_apply(const sessions::SessionRuntime& rt,
                                                                std::string_view project_id,
                                                                std::string_view snapshot_id,
                                                                const std::vector<Decision>& decisions,
                                                                std::string_view digest);

// The checks apply and undo share, under visibility_lock: the ids, a
// leftover apply journal settled, and the stored proposal.
[[nodiscard]] VisibilityResult<nlohmann::json> load_proposal_to_decide(const std::filesystem::path& data_dir,
                                                                       std::string_view project_id,
                                                                       std::string_view snapshot_id);

// The text member of a JSON object, or empty.
[[nodiscard]] std::string text_member_of(const nlohmann::json& value, const char* key);

// The first object of the proposal's changes whose id is that text.
[[nodiscard]] const nlohmann::json* find_change(const nlohmann::json& proposal, std::string_view change_id);

}  // namespace pellora::visibility
