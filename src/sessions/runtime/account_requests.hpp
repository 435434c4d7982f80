#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

// The interface's answer to one account call: the backend's HTTP status (0
// when the call got no HTTP answer) and its JSON body, when there was one.
struct AccountReply {
    std::uint16_t status = 0;
    std::optional<nlohmann::json> body;
};

// Holds at most one reply. Offering never waits: it fails once a reply is
// in or the waiting side has left.
struct AccountReplySlot {
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<AccountReply> reply;
    bool receiver_gone = false;
};

// The account calls waiting for the interface, by request id. An entry
// exists only while its caller waits; the lock is held only to insert, look
// up and remove, never while waiting or emitting.
struct AccountRequests {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<AccountReplySlot>> pending;
};

}  // namespace pellora::sessions
