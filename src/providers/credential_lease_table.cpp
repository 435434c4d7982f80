/*
 * Hands out leases that let one holder at a time use an account, for a limited lifetime. A second
 * taker waits until the lease is released or expires, then replaces it. Expired entries stay in
 * the table until then, so lookups check the age themselves.
 */
#include "core/random.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {

std::string create_credential_lease(CredentialLeaseTable& table, std::string_view account) {
    std::unique_lock lock(table.lock);
    for (;;) {
        // Looked up afresh after each wait, since another waiter may have taken the account first.
        auto held = table.by_account.find(std::string(account));
        if (held == table.by_account.end()) break;
        auto age = table.now() - held->second.created;
        if (age >= CredentialLeaseTable::lifetime) break;
        table.released.wait_for(lock, CredentialLeaseTable::lifetime - age);
    }
    std::string id = "l-" + core::random_hex(8);
    table.by_account[std::string(account)] = {id, table.now()};
    return id;
}

std::optional<std::string> live_lease_account(CredentialLeaseTable& table, std::string_view lease_id) {
    std::lock_guard lock(table.lock);
    for (const auto& [account, lease] : table.by_account)
        if (lease.id == lease_id) {
            if (table.now() - lease.created >= CredentialLeaseTable::lifetime) return std::nullopt;
            return account;
        }
    return std::nullopt;
}

void release_credential_lease(CredentialLeaseTable& table, std::string_view lease_id) {
    {
        std::lock_guard lock(table.lock);
        std::erase_if(table.by_account, [&](const auto& entry) { return entry.second.id == lease_id; });
    }
    // Waiters for different accounts share this condition, so all are woken.
    table.released.notify_all();
}

}  // namespace pellora::providers
