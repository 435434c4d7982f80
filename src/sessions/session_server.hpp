#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/command_error.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {

// The only builder of an OpenSession and the only code that enters one into
// the runtime's table, as its last step: a session whose start failed is not
// open. session_open calls it holding lifecycle_lock, session_create without.
[[nodiscard]] core::CommandResult<std::shared_ptr<OpenSession>> start_session_server(
    SessionRuntime& rt, const std::filesystem::path& session_folder, SessionMeta meta,
    std::vector<std::string> resumable, ProjectInfo project, std::map<std::string, int> builtin_run_marks);

}  // namespace pellora::sessions
