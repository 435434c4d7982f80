#pragma once

#include <optional>
#include <string>

namespace pellora::sessions {

class SessionRuntime;

// Rewrites the skill copies and instructions files of every open session of
// the project (of every open session when no project is given), after the
// skills or instructions they come from changed. Sessions that are closing or
// closed are passed over, and no session folder is ever made by it. Never
// fails; a session that cannot be refreshed is reported on the error output.
void refresh_open_sessions_instructions(SessionRuntime& rt, const std::optional<std::string>& project_id);

}  // namespace pellora::sessions
