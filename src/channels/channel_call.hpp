#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "channels/channel_post.hpp"
#include "channels/channel_state.hpp"
#include "core/command_error.hpp"

namespace pellora::channels {

// Which tokens the backend needs for one call.
struct Needs {
    std::vector<std::string> connections;
    std::vector<std::string> destinations;
};

// One request of channels_call, as decoded from the command's argument.
struct CallRequest {
    std::string method;
    std::string path;
    nlohmann::json body;  // null when absent
    std::string bearer;
    Needs needs;
    std::string user_id;
};

enum class CallKind { Handoff, Refresh, Check, Disconnect, Plain };

struct AllowedPath {
    CallKind kind;
    std::string connection_id;  // for refresh, check and disconnect
};

// The allow-list: the kind of an accepted path, nothing for any other path.
[[nodiscard]] std::optional<AllowedPath> allowed_channel_path(std::string_view path);

// channels_call: checks the request, adds the needed tokens, posts it,
// renews and repeats once on an expiring token, notes a lost authorization,
// stores what a handoff, check or disconnect answer hands over, and answers
// the backend's status and body with every token taken out.
[[nodiscard]] core::CommandResult<CallResult> channel_call(ChannelState& state, CallRequest request);

}  // namespace pellora::channels
