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

// The managed state `ch`, built once by the start-up hook and shared by the
// channel commands and the session code that hands out channel tokens.
struct ChannelState {
    std::string backend_origin;             // scheme://host[:port] of the backend
    std::filesystem::path refused_path;     // channels-refused.json (read when needed)
    std::shared_ptr<platform::KeychainStore> store;  // service app.pellora.channels
    std::mutex store_lock;                  // serialises work on the channel store
    std::shared_ptr<platform::ChannelTransport> transport;

    // One lock per channel record, made on first use.
    [[nodiscard]] std::shared_ptr<std::mutex> key_lock(const std::string& channel_key);

private:
    std::mutex m_key_locks_lock;
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> m_key_locks;
};

// The origin of an http or https address: the lower-case scheme, "://", the
// lower-case host and ":port" unless it is the scheme's default. Nothing for
// another scheme, a missing or malformed host, or a malformed port.
[[nodiscard]] std::optional<std::string> api_origin(std::string_view address);

// The backend origin the start-up hook keeps: the address reduced to its
// origin, or, when it has none, the address without trailing "/".
[[nodiscard]] std::string backend_origin_of(std::string_view address);

}  // namespace pellora::channels
