#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::platform {

// Secret texts of one service name, kept by account name in the desktop's
// secret store. Callers hold a store behind this interface so that tests can
// put another one in its place.
//
// Every call may block (it talks to another process over D-Bus and may wait
// for the person to unlock their keyring), so make them from worker threads,
// never from the GTK main thread. Calls from several threads at once are fine.
class KeychainStore {
public:
    using Read = std::expected<std::optional<std::string>, std::string>;

    virtual ~KeychainStore() = default;
    // nothing when no item exists for (service, account); an error text on failure
    virtual Read get(std::string_view account) = 0;
    // The reads of several accounts, in their order. A store may answer them
    // over one connection: screens read hundreds of items at a time.
    virtual std::vector<Read> get_each(std::span<const std::string> accounts) {
        std::vector<Read> reads;
        reads.reserve(accounts.size());
        for (const auto& account : accounts) reads.push_back(get(account));
        return reads;
    }
    virtual std::expected<void, std::string> set(std::string_view account, std::string_view secret) = 0;
    // removing a missing item succeeds
    virtual std::expected<void, std::string> remove(std::string_view account) = 0;
};

// The store over the Secret Service (org.freedesktop.secrets on the session
// bus), one item per (service, account) in the default collection. It keeps
// no connection between calls; the reads of one get_each share one.
std::shared_ptr<KeychainStore> make_keychain_store(std::string service);

}  // namespace pellora::platform
