#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "channels/channel_state.hpp"
#include "core/command_error.hpp"

namespace pellora::channels {

// A connection asked about, with the platform the interface expects it to
// belong to when it names one.
struct ConnRef {
    std::string id;
    std::optional<std::string> provider;
};

// The arguments of channels_probe and channels_forget.
struct ChannelIds {
    std::string user_id;
    std::vector<ConnRef> connections;
    std::vector<std::string> destinations;
};

// {connections: {id: status}, destinations: {id: status}} with "ok",
// "missing", "refused" or "unavailable"; a store failure shows on the ids it
// touched and never fails the command.
[[nodiscard]] core::CommandResult<nlohmann::json> probe_channels(ChannelState& state, const ChannelIds& ids);

// Deletes the items of the ids (and their refused marks); answers the ids
// after the list check. The first store failure ends it.
[[nodiscard]] core::CommandResult<nlohmann::json> forget_channels(ChannelState& state, const ChannelIds& ids);

}  // namespace pellora::channels
