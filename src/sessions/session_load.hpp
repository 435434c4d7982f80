#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "sessions/session_meta.hpp"

namespace pellora::sessions {

class OpenSession;

struct LoadedSession {
    std::filesystem::path folder;
    SessionMeta meta;
};

// A stored session of this person (and project, when given).
[[nodiscard]] core::CommandResult<LoadedSession> load_owned_session(const std::filesystem::path& data_dir,
                                                                    std::string_view session_id,
                                                                    std::string_view user_id,
                                                                    std::optional<std::string_view> project_id);

[[nodiscard]] core::CommandResult<void> check_session_owner(const SessionMeta& meta, std::string_view user_id,
                                                            std::optional<std::string_view> project_id);

// Calls `yield` for every readable session of the person and project in the
// sessions folder, in the order the folder listing gives; bad entries are
// passed over without a word.
void owned_session_records(const std::filesystem::path& data_dir, std::string_view user_id,
                           std::string_view project_id,
                           const std::function<void(std::filesystem::path, SessionMeta)>& yield);

// One row of the session list; `open` is the open session when there is one.
[[nodiscard]] nlohmann::json session_list_entry(const SessionMeta& meta, const OpenSession* open);

}  // namespace pellora::sessions
