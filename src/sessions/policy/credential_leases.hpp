#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "providers/agent_ask.hpp"
#include "sessions/policy/credential_refs.hpp"

namespace pellora::platform {
class KeychainStore;
}
namespace pellora::providers {
class ProviderRegistry;
}

namespace pellora::sessions {

// The agent's "cred.*" requests: reads of its providers' stored keys and
// sign-ins, and leased rewrites of a refreshed sign-in (or key). The secrets
// are read from the providers' secret store at the moment they are asked for.
[[nodiscard]] core::CommandResult<nlohmann::json> answer_credential_lease(providers::ProviderRegistry& registry,
                                                                          const CredentialRefs& refs,
                                                                          std::string_view op,
                                                                          const nlohmann::json& payload);

// {"type": "api_key", "key"} for a key; the stored "oauth" object of a
// sign-in; null when nothing (usable) is stored.
[[nodiscard]] core::CommandResult<nlohmann::json> read_stored_credential(platform::KeychainStore& store,
                                                                         const CredentialRef& ref);

// What one agent run was handed out of the secret store: the secrets to mask
// in whatever of its output is shown or kept, and the leases to release when
// the run ends.
class LeasedSecrets {
public:
    // Takes the secrets (texts longer than 5 characters under "key", "token",
    // "access", "apiKey" or "refresh") and the lease id of an answer.
    void collect(const nlohmann::json& answer);
    // Every listed secret inside a text value replaced by "[redacted]".
    [[nodiscard]] nlohmann::json redact_json(nlohmann::json value) const;
    [[nodiscard]] std::string redact_text(std::string text) const;
    // Releases every lease the run was handed.
    void release_leases(providers::ProviderRegistry& registry);

private:
    mutable std::mutex m_lock;
    providers::SecretMask m_secrets;
    std::vector<std::string> m_leases;
};

}  // namespace pellora::sessions
