/*
 * Issues, revokes and recognises action tokens, which are kept in two session containers under one
 * lock.
 */
#include "sessions/panel/action_tokens.hpp"

#include "core/random.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {

std::string issue_action_token(OpenSession& session, std::string_view agent_id) {
    std::string token = core::random_hex(24);
    std::lock_guard lock(session.agent_tokens_lock);
    // The map ties the token to its agent, and the set marks its kind; both change under the same
    // lock, so they agree.
    session.agent_tokens[token] = std::string(agent_id);
    session.action_tokens.insert(token);
    return token;
}

void revoke_action_token(OpenSession& session, const std::string& token) {
    std::lock_guard lock(session.agent_tokens_lock);
    session.agent_tokens.erase(token);
    session.action_tokens.erase(token);
}

bool is_action_token(const OpenSession& session, std::string_view token) {
    std::lock_guard lock(session.agent_tokens_lock);
    return session.action_tokens.contains(std::string(token));
}

}  // namespace pellora::sessions
