#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sessions/session_meta.hpp"

namespace pellora::sessions {

class OpenSession;

// Percent-encodes each "/"-separated part of a relative path.
[[nodiscard]] std::string encode_url_path(std::string_view path);

[[nodiscard]] nlohmann::json view_panel_json(const OpenSession& session, const ViewMeta& view);
[[nodiscard]] nlohmann::json saved_items_json(const std::vector<SavedItem>& saved);
[[nodiscard]] nlohmann::json agent_summary(const OpenSession& session, const AgentMeta& agent, const SessionMeta& meta);

// Everything the interface needs to show an open session, from one moment
// of its record.
[[nodiscard]] nlohmann::json session_snapshot(const OpenSession& session);

// session://panel {sessionId, view, reason}
void emit_panel_view(const OpenSession& session, const ViewMeta& view, std::string_view reason);

}  // namespace pellora::sessions
