#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "sessions/session_meta.hpp"

namespace pellora::sessions {

class OpenSession;
class SessionRuntime;

// Closes one session that has left the table: stops its agents, records which
// were running and the state it was left in, drops its tokens, stops its
// panel server and marks it closed. Never fails.
void close_open_session(OpenSession& session, SessionState requested);

// Closes the sessions at the same time, one thread each; returns when all are done.
void close_sessions_parallel(const std::vector<std::shared_ptr<OpenSession>>& sessions, SessionState requested);

// Takes the session out of the table and closes it, announcing "closed";
// nothing when it is not open. The caller holds lifecycle_lock.
void close_session(SessionRuntime& rt, std::string_view session_id);

[[nodiscard]] core::CommandResult<nlohmann::json> session_close_body(SessionRuntime& rt, std::string_view session_id);
[[nodiscard]] core::CommandResult<nlohmann::json> sessions_close_all_body(SessionRuntime& rt);
[[nodiscard]] core::CommandResult<nlohmann::json> session_discard_body(SessionRuntime& rt, std::string_view session_id,
                                                                       std::string_view user_id);

// Every open session closed with the requested state quit, nothing emitted,
// and each stopped agent's processes ended before it returns.
void close_all_at_exit(SessionRuntime& rt);

}  // namespace pellora::sessions
