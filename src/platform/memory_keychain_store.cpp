/*
 * Keeps secrets in a map behind one mutex. Each operation checks the stored error under the same
 * lock before it touches the map, so a failure switched on by another thread falls between
 * operations, not inside one.
 */
#include "platform/memory_keychain_store.hpp"

namespace pellora::platform {

std::expected<std::optional<std::string>, std::string> MemoryKeychainStore::get(std::string_view account) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return std::unexpected(*m_failure);
    auto found = m_items.find(account);
    // A missing account is a success holding no value, distinct from the error above.
    if (found == m_items.end()) return std::nullopt;
    return found->second;
}

std::expected<void, std::string> MemoryKeychainStore::set(std::string_view account, std::string_view secret) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return std::unexpected(*m_failure);
    m_items.insert_or_assign(std::string(account), std::string(secret));
    return {};
}

std::expected<void, std::string> MemoryKeychainStore::remove(std::string_view account) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return std::unexpected(*m_failure);
    // Removing an account that isn't there succeeds too.
    if (auto found = m_items.find(account); found != m_items.end()) m_items.erase(found);
    return {};
}

void MemoryKeychainStore::fail_with(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    // The items stay, so secrets stored earlier can be read again once the error is cleared.
    m_failure = std::move(error);
}

std::shared_ptr<MemoryKeychainStore> make_memory_keychain_store() {
    return std::make_shared<MemoryKeychainStore>();
}

}  // namespace pellora::platform
