/*
 * Answers an agent's requests for stored keys and sign-ins, and remembers what was given out so it
 * can be masked and handed back. A rewrite takes two requests: begin returns a lease with the
 * current credential, and end turns the lease back into an account, optionally stores a new value,
 * and releases the lease. Secrets are read from the store on each request and not cached for later
 * answers. LeasedSecrets is separate: the caller has to pass it each answer, as the request code
 * does not, and its one mutex guards both the secrets and the lease ids.
 */
#include "sessions/policy/credential_leases.hpp"
#include "sessions/policy/json_members.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "platform/secret_store.hpp"
#include "providers/catalog.hpp"
#include "providers/registry.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {


bool is_oauth(const json& value) {
    return value.is_object() && value.contains("type") && value["type"] == "oauth";
}

// The person signed in again or out since the agent's setup was made.
bool signin_mark_still_valid(const providers::ProviderRegistry& registry, const CredentialRef& ref) {
    // A mark of 0 skips the check. Otherwise a sign-in record must still match both account and
    // time: after a sign-out none matches, and after a new sign-in added_at differs.
    if (ref.signin_mark == 0) return true;
    auto config = registry.copy_config();
    return std::any_of(config.providers.begin(), config.providers.end(), [&](const providers::Record& record) {
        return providers::is_signin_provider(record) && "signin:" + record.kind == ref.account &&
               record.added_at == ref.signin_mark;
    });
}

core::CommandError store_error(const std::string& text) { return core::command_error("store", text); }

core::CommandResult<json> write_and_read_back(providers::ProviderRegistry& registry, const CredentialRef& ref,
                                              const json& payload) {
    const json credential = payload.is_object() && payload.contains("credential") ? payload["credential"] : json();
    auto& store = *registry.store;
    if (ref.kind == CredentialRef::Kind::SignIn) {
        if (!is_oauth(credential) || text_member(credential, "access").empty())
            return std::unexpected(core::command_error("unsupported", "Only a sign-in can be stored here."));
        // Held from the mark check through the read back, so that other writers taking this lock
        // cannot replace the sign-in between the check and the store.
        std::lock_guard writing(registry.signin_write_lock);
        if (!signin_mark_still_valid(registry, ref))
            return std::unexpected(
                core::command_error("signed_out", "This sign-in was signed out or replaced in AI providers."));
        if (auto stored = store.set(ref.account, credential.dump()); !stored)
            return std::unexpected(store_error(stored.error()));
        return read_stored_credential(store, ref);
    }
    if (!credential.is_object() || text_member(credential, "type") != "api_key" || text_member(credential, "key").empty())
        return std::unexpected(core::command_error("unsupported", "Only an API key can be stored for this provider."));
    // Only the bare key is stored, not the JSON around it; read_stored_credential wraps it again
    // for an ApiKey ref.
    if (auto stored = store.set(ref.account, text_member(credential, "key")); !stored)
        return std::unexpected(store_error(stored.error()));
    return read_stored_credential(store, ref);
}

core::CommandResult<json> modify_end(providers::ProviderRegistry& registry, const CredentialRefs& refs,
                                     const json& payload) {
    std::string lease = text_member(payload, "lease");
    auto account = providers::live_lease_account(registry.leases, lease);
    if (!account) return std::unexpected(core::command_error("lease", "That credential lease has expired."));
    // The account comes from the lease, so a providerId in this payload plays no part.
    auto ref = std::find_if(refs.begin(), refs.end(), [&](const auto& entry) { return entry.second.account == *account; });
    core::CommandResult<json> value = json(nullptr);
    if (ref != refs.end() && ref->second.kind != CredentialRef::Kind::None) {
        // Only the JSON boolean true writes; a missing member or the text "true" just reads the
        // current value.
        bool write = payload.is_object() && payload.contains("write") && payload["write"] == true;
        value = write ? write_and_read_back(registry, ref->second, payload) : read_stored_credential(*registry.store, ref->second);
    }
    // Released before the result is looked at, so a failed read or write does not leave the lease
    // behind.
    providers::release_credential_lease(registry.leases, lease);
    if (!value) return std::unexpected(value.error());
    return json{{"credential", std::move(*value)}};
}

}  // namespace

core::CommandResult<json> read_stored_credential(platform::KeychainStore& store, const CredentialRef& ref) {
    auto stored = store.get(ref.account);
    if (!stored)
        // The secret store on Linux is the desktop's keyring, not the macOS Keychain.
        return std::unexpected(store_error(fmt::format("Couldn’t read the key from {}: {}", "the system keyring", stored.error())));
    // Nothing stored is a success with null, unlike a failed read, which is an error.
    if (!*stored) return json(nullptr);
    if (ref.kind == CredentialRef::Kind::ApiKey) return json{{"type", "api_key"}, {"key", **stored}};
    json value = core::parse_bounded_json_or_discarded(**stored);
    // Text that does not parse, or is not an oauth object, also reads as null.
    return is_oauth(value) ? value : json(nullptr);
}

core::CommandResult<json> answer_credential_lease(providers::ProviderRegistry& registry, const CredentialRefs& refs,
                                                  std::string_view op, const json& payload) {
    std::string provider = text_member(payload, "providerId");
    auto ref = refs.find(provider);
    if (op == "cred.read") {
        if (ref == refs.end()) return json(nullptr);
        return read_stored_credential(*registry.store, ref->second);
    }
    if (op == "cred.list") {
        json list = json::array();
        for (const auto& [id, each] : refs) {
            auto value = read_stored_credential(*registry.store, each);
            // One failed read fails the whole list, while an entry with nothing usable is left
            // out.
            if (!value) return std::unexpected(value.error());
            if (value->is_null()) continue;
            list.push_back(json{{"provider", id}, {"type", value->contains("type") ? (*value)["type"] : json(nullptr)}});
        }
        return list;
    }
    if (op == "cred.delete")
        return std::unexpected(core::command_error("unsupported", "Keys and sign-ins are removed in AI providers."));
    if (op == "cred.modify_begin") {
        // A provider without a ref still gets a lease, on "none:" plus its id. Unless some ref has
        // that very account, modify_end then answers a null credential.
        if (ref == refs.end())
            return json{{"lease", providers::create_credential_lease(registry.leases, "none:" + provider)},
                        {"credential", nullptr}};
        std::string lease = providers::create_credential_lease(registry.leases, ref->second.account);
        auto value = read_stored_credential(*registry.store, ref->second);
        if (!value) {
            // The agent gets only the error and never learns this lease id, so it could not end
            // the lease itself.
            providers::release_credential_lease(registry.leases, lease);
            return std::unexpected(value.error());
        }
        return json{{"lease", lease}, {"credential", std::move(*value)}};
    }
    if (op == "cred.modify_end") return modify_end(registry, refs, payload);
    return std::unexpected(core::command_error("unknown_op", fmt::format("Unknown request: {}", op)));
}

// ---- what a run was handed -----------------------------------------------------

void LeasedSecrets::collect(const json& answer) {
    std::lock_guard lock(m_lock);
    m_secrets.collect(answer);
    if (std::string lease = text_member(answer, "lease"); !lease.empty()) m_leases.push_back(lease);
}

json LeasedSecrets::redact_json(json value) const {
    std::lock_guard lock(m_lock);
    return m_secrets.redact(std::move(value));
}

std::string LeasedSecrets::redact_text(std::string text) const {
    std::lock_guard lock(m_lock);
    return m_secrets.redact(std::move(text));
}

void LeasedSecrets::release_leases(providers::ProviderRegistry& registry) {
    std::vector<std::string> leases;
    {
        // Swapping under the lock leaves the list empty, so a second call does not release the
        // same ids again, and the calls into the registry run without m_lock held.
        std::lock_guard lock(m_lock);
        leases.swap(m_leases);
    }
    for (const auto& lease : leases) providers::release_credential_lease(registry.leases, lease);
}

}  // namespace pellora::sessions
