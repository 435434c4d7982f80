#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

class OpenSession;
class SessionRuntime;

struct ProposalStatus {
    std::uint64_t pending = 0;
    std::string state;  // "pending", "superseded" or "decided"
};

// Pending changes first; a proposal with none is "superseded" only when none
// of its changes was decided.
[[nodiscard]] ProposalStatus proposal_status(const nlohmann::json& proposal);

// A change's check ids: its `checkIds` texts, else its single `checkId`.
[[nodiscard]] std::vector<std::string> change_check_ids(const nlohmann::json& change);

// One change as a session's visibility view shows it.
[[nodiscard]] nlohmann::json change_item_json(const nlohmann::json& change);

// The `visibility` value of a view: the stored proposal summed up.
[[nodiscard]] nlohmann::json visibility_view_state(const nlohmann::json& proposal, std::string_view website);

enum class ViewEvents { Emit, Silent };

// Brings the session's visibility views up to date with the stored
// proposals, saving session.json and (with ViewEvents::Emit) telling the
// panel about each view that changed.
void refresh_session_visibility_views(OpenSession& session, const std::filesystem::path& data_dir,
                                      ViewEvents events);

// After any change of a project's visibility data: refreshes the views of
// the project's open sessions, then emits visibility://changed {projectId}.
void notify_visibility_changed(const SessionRuntime& rt, std::string_view project_id);

}  // namespace pellora::sessions
