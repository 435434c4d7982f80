#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::platform {
class KeychainStore;
class ChannelTransport;
}  // namespace pellora::platform

namespace pellora::channels {

// One lock per channel store key, made the first time the key is locked and
// kept for the life of the application. Renewals of a connection hold its
// lock across load, refresh request and save, so two threads never spend
// the same refresh token.
class ChannelKeyLocks {
public:
    [[nodiscard]] std::shared_ptr<std::mutex> key_lock(const std::string& channel_key);

private:
    std::mutex m_map_lock;  // held only to find or add an entry, never while one is awaited
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> m_locks;
};

// The managed state `ch`, built once by the start-up hook and shared by the
// channel commands and the session code that hands out channel tokens.
//
// Lock order: a key lock may be held while refused_lock is taken, never the
// other way round; refused_lock is never held across the secret store or the
// network.
struct ChannelState {
    std::string api_base;                             // the backend's origin, scheme://host[:port]
    std::shared_ptr<platform::KeychainStore> store;   // service app.pellora.channels
    std::filesystem::path refused_path;               // channels-refused.json
    std::mutex refused_lock;                          // every read and read-modify-write of that file
    std::shared_ptr<platform::ChannelTransport> transport;
    ChannelKeyLocks key_locks;
};

// The origin of an http or https address: the lower-case scheme, "://" and
// the lower-case authority as written (an explicit port stays, even the
// default one), without path, query or fragment. Nothing for another scheme,
// user information, a malformed host or a port that isn't 1 to 5 digits.
[[nodiscard]] std::optional<std::string> api_origin(std::string_view address);

// The API base the start-up hook keeps: the address reduced to its origin,
// or, when it has none, the address without trailing "/".
[[nodiscard]] std::string backend_origin_of(std::string_view address);

}  // namespace pellora::channels
