#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace pellora::providers {
struct AgentProviderEntry;
}

namespace pellora::sessions {

// Which secret-store entry an agent may lease for one provider.
struct CredentialRef {
    enum class Kind { ApiKey, SignIn, None };
    Kind kind = Kind::None;
    std::uint64_t signin_mark = 0;  // the sign-in this reference was made for; 0 for none
    std::string account;            // the secret-store account

    bool operator==(const CredentialRef&) const = default;
};

// By the agent's provider id.
using CredentialRefs = std::map<std::string, CredentialRef>;

// The references of the providers an agent was set up with: a key under its
// record's account, a sign-in under its own with its mark, and "none:" + the
// provider id for a provider without a stored credential.
[[nodiscard]] CredentialRefs credential_refs_of(std::span<const providers::AgentProviderEntry> entries);

}  // namespace pellora::sessions
