/*
 * Builds an agent's credential references in one pass over its provider entries, the kind
 * following from the entry's auth text.
 */
#include "sessions/policy/credential_refs.hpp"

#include "providers/agent_entry.hpp"

namespace pellora::sessions {

CredentialRefs credential_refs_of(std::span<const providers::AgentProviderEntry> entries) {
    CredentialRefs refs;
    for (const auto& entry : entries) {
        CredentialRef ref;
        if (!entry.credential) {
            ref.account = "none:" + entry.id;
        } else if (entry.auth == "signin") {
            ref = {CredentialRef::Kind::SignIn, entry.credential->stamp, entry.credential->account};
        } else {
            ref = {CredentialRef::Kind::ApiKey, 0, entry.credential->account};
        }
        // The first entry for an id wins, as emplace leaves an existing key alone.
        refs.emplace(entry.id, std::move(ref));
    }
    return refs;
}

}  // namespace pellora::sessions
