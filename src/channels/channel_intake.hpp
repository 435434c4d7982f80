#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "channels/channel_post.hpp"
#include "channels/channel_state.hpp"
#include "core/command_error.hpp"

namespace pellora::channels {

// What a successful handoff, check or disconnect answer means for the
// tokens on this computer. Every token seen joins the call's secret list;
// what was stored joins its stored lists.

// Stores the handoff's connection grant (when it carries one) and its
// destinations; channels_bad_answer for an unusable connection id or grant.
[[nodiscard]] core::CommandResult<void> take_handoff_answer(ChannelState& state, std::string_view user_id,
                                                            const nlohmann::json& body, StoredLists& stored,
                                                            SecretList& secrets);

// Stores the well-formed destination entries of a list for the connection;
// other entries are skipped.
[[nodiscard]] core::CommandResult<void> take_destinations(ChannelState& state, std::string_view user_id,
                                                          std::string_view connection_id, const nlohmann::json& entries,
                                                          StoredLists& stored, SecretList& secrets);

// Deletes the disconnected connection and the items the call named.
[[nodiscard]] core::CommandResult<void> disconnect_forget(ChannelState& state, std::string_view user_id,
                                                          std::string_view connection_id,
                                                          const std::vector<std::string>& connections,
                                                          const std::vector<std::string>& destinations);

}  // namespace pellora::channels
