#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sessions/session_meta.hpp"

namespace pellora::sessions {

class OpenSession;

// The summary members that depend on a shell or command-line agent's run and
// its catalogue row: status, running, cmd, mono, version and canResume.
void fill_terminal_summary(const OpenSession& session, const AgentMeta& agent, bool waiting, nlohmann::json& out);

// The state word of a shell or command-line agent.
[[nodiscard]] std::string_view terminal_agent_status(const AgentMeta& agent, bool live, bool seen_output,
                                                     bool waiting);

// A claude agent whose stored conversation id can be resumed.
[[nodiscard]] bool claude_can_resume(const AgentMeta& agent);

// The agent's summary built from a copy of the record; nothing when the
// agent is not in the session.
[[nodiscard]] nlohmann::json agent_summary_of(const OpenSession& session, std::string_view agent_id);

// session://agent {sessionId, agent} with the agent's summary built from a
// copy of the record, sent in the order the summaries were read; nothing when
// the agent is gone. Answers the summary (null when gone).
nlohmann::json emit_agent_changed(const OpenSession& session, std::string_view agent_id);

}  // namespace pellora::sessions
