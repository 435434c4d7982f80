#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::skills {

// The person's side of an agent's skill proposal, in the session whether it
// is open or not: a review against what the install would replace, with the
// digest of the draft's files; an install of exactly that draft into a
// scope; or a decline. The proposing agent is told when its session is open.

[[nodiscard]] core::CommandResult<nlohmann::json> skill_proposal_review_body(sessions::SessionRuntime& rt,
                                                                             std::string_view user_id,
                                                                             std::string_view session_id,
                                                                             std::string_view view_id,
                                                                             std::string_view scope);

[[nodiscard]] core::CommandResult<nlohmann::json> skill_proposal_install_body(sessions::SessionRuntime& rt,
                                                                              std::string_view user_id,
                                                                              std::string_view session_id,
                                                                              std::string_view view_id,
                                                                              std::string_view scope,
                                                                              std::string_view digest);

[[nodiscard]] core::CommandResult<nlohmann::json> skill_proposal_decline_body(sessions::SessionRuntime& rt,
                                                                              std::string_view user_id,
                                                                              std::string_view session_id,
                                                                              std::string_view view_id);

}  // namespace pellora::skills
