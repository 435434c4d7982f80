#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "channels/channel_post.hpp"
#include "channels/channel_records.hpp"
#include "channels/channel_state.hpp"
#include "channels/channel_store.hpp"
#include "core/command_error.hpp"

namespace pellora::channels {

enum class Renewed {
    Ready,    // usable as they are, or just renewed and stored
    Stale,    // renewal was due but didn't happen; the old tokens are all there is
    Missing,  // no usable record here
    Refused,  // authorization lost, or expired without a refresh token
};

struct RenewOutcome {
    Renewed state = Renewed::Missing;
    std::optional<Connection> record;  // with Ready and Stale
};

// How long a token must still live to be handed out without renewal.
inline constexpr std::uint64_t default_margin_ms = 600'000;
inline constexpr std::uint64_t youtube_margin_ms = 2'700'000;

enum class Forced { No, Yes };

// Renews a connection's tokens when they'd expire within the margin (the
// caller's, else the provider's), or, when forced, when the stored
// generation is still the one that was sent. Holds the connection's key lock
// across load, refresh request and save.
[[nodiscard]] core::CommandResult<RenewOutcome> renew_connection(ChannelState& state, std::string_view user_id,
                                                                 std::string_view connection_id,
                                                                 std::optional<std::uint64_t> margin,
                                                                 std::string_view bearer, Forced forced,
                                                                 std::uint64_t sent_stored_at);

// The tokens one call carries: its connections, each renewed when due with
// the provider's margin, and its destinations, in the order of their ids.
struct CallTokens {
    std::vector<RenewOutcome> connections;
    std::vector<ChannelLookup<Destination>> destinations;
};

// renew_connection for every connection of one call, with the call's
// destinations read alongside: one read of the secret store for all of them,
// under the key locks of all its connections, held until the renewals that
// were due are done. Missing and refused records are outcomes; the first
// failure in id order (connections first) is the error.
[[nodiscard]] core::CommandResult<CallTokens> renew_for_call(ChannelState& state, std::string_view user_id,
                                                             std::span<const std::string> connection_ids,
                                                             std::span<const std::string> destination_ids,
                                                             std::string_view bearer);

// What a refresh answer means for the stored record: a new record (saved),
// stale (unchanged), or refused (marked).
[[nodiscard]] core::CommandResult<RenewOutcome> take_refresh_answer(ChannelState& state, std::string_view user_id,
                                                                    std::string_view connection_id,
                                                                    const Connection& used, const PostAnswer& answer);

// The refresh kind of channels_call: posts the call's own path with the
// stored refresh token, under the connection's key lock; without a
// refreshable record, answers 409 channel_authorization_required itself.
[[nodiscard]] core::CommandResult<CallResult> refresh_call(ChannelState& state, std::string_view user_id,
                                                           std::string_view connection_id, std::string_view path,
                                                           std::string_view bearer, nlohmann::json body,
                                                           SecretList secrets);

}  // namespace pellora::channels
