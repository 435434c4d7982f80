#pragma once

#include <string>
#include <string_view>

namespace pellora::sessions {

class OpenSession;

// A token that lets the agent's backend command line reach the panel for
// the length of one backend action, told apart from the token its own
// process carries (which never receives channel tokens for the built-in
// agent).
[[nodiscard]] std::string issue_action_token(OpenSession& session, std::string_view agent_id);
void revoke_action_token(OpenSession& session, const std::string& token);
[[nodiscard]] bool is_action_token(const OpenSession& session, std::string_view token);

}  // namespace pellora::sessions
