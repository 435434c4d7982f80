#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "channels/channel_state.hpp"
#include "core/command_error.hpp"

namespace pellora::channels {

// How long handed-out access tokens must still live, unless the agent asks
// otherwise, and the most it may ask for.
inline constexpr std::uint64_t agent_min_life_default_ms = 600'000;
inline constexpr std::uint64_t agent_min_life_max_ms = 3'600'000;

// The tokens a session's agent asked for, renewed first when they would not
// live for min_life_ms: {credentials {connections, destinations}, missing
// {connections, destinations}, refused {connections}}. TikTok and YouTube
// connections are never handed to agents.
[[nodiscard]] core::CommandResult<nlohmann::json> channel_credentials_for_agent(
    ChannelState& state, std::string_view user_id, std::string_view access_token,
    const std::vector<std::string>& connections, const std::vector<std::string>& destinations,
    std::uint64_t min_life_ms);

}  // namespace pellora::channels
