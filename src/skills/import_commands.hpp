#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::skills {

// Asks for a zip, checks it and keeps what it holds under a token: null when
// the person cancels, {fileName, refusals} for a refused archive, {fileName,
// token} for an accepted one.
[[nodiscard]] core::CommandResult<nlohmann::json> skills_import_pick_body(const sessions::SessionRuntime& rt);

// What the picked archive would change in a scope; writes nothing but the
// project's shared folder when it is missing.
[[nodiscard]] core::CommandResult<nlohmann::json> skills_import_review_body(const sessions::SessionRuntime& rt,
                                                                            std::string_view token,
                                                                            std::string_view project_id,
                                                                            std::string_view scope);

// Writes the picked archive into a scope: skills, instructions, off names,
// shared files, in that order, each step whole; the token is spent whatever
// happens, and the open sessions see what was written.
[[nodiscard]] core::CommandResult<nlohmann::json> skills_import_apply_body(sessions::SessionRuntime& rt,
                                                                           std::string_view token,
                                                                           std::string_view project_id,
                                                                           std::string_view scope);

}  // namespace pellora::skills
