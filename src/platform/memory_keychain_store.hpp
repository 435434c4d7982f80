#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.hpp"

namespace pellora::platform {

// A store in memory, for tests of code that keeps secrets and must cope with
// a store that fails.
class MemoryKeychainStore final : public KeychainStore {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string_view account) override;
    std::expected<void, std::string> set(std::string_view account, std::string_view secret) override;
    std::expected<void, std::string> remove(std::string_view account) override;

    // While an error is set (until fail_with(std::nullopt)), every call
    // answers it and changes nothing.
    void fail_with(std::optional<std::string> error);

private:
    std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_items;
    std::optional<std::string> m_failure;
};

std::shared_ptr<MemoryKeychainStore> make_memory_keychain_store();

}  // namespace pellora::platform
