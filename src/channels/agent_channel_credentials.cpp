/*
 * Gathers stored channel tokens for an agent and sorts the requested ids by outcome. Each
 * connection is first looked up for its platform, then renewed if needed, while destination tokens
 * are read from the store as they are. An id that can't be served is listed as missing and doesn't
 * stop the others, but an expired token that couldn't be renewed fails the whole call.
 */
#include "channels/agent_channel_credentials.hpp"

#include <nlohmann/json.hpp>

#include "channels/channel_renewal.hpp"
#include "channels/channel_rules.hpp"
#include "channels/channel_store.hpp"
#include "core/clock.hpp"
#include "core/try.hpp"

using nlohmann::json;

namespace pellora::channels {
core::CommandResult<json> channel_credentials_for_agent(ChannelState& state, std::string_view user_id,
                                                        std::string_view access_token,
                                                        const std::vector<std::string>& connections,
                                                        const std::vector<std::string>& destinations,
                                                        std::uint64_t min_life_ms) {
    if (!is_channel_token(access_token) || !is_channel_id(user_id))
        return std::unexpected(core::command_error("channels_invalid_request", "This session isn’t signed in to pellora."));
    auto connection_ids = PELLORA_TRY(check_channel_ids(connections, 10, "connection"));
    auto destination_ids = PELLORA_TRY(check_channel_ids(destinations, 10, "destination"));
    // Read once before the loops, so every connection is measured against the same moment, even
    // when renewing an earlier one took time.
    const std::uint64_t now = core::now_millis();

    json handed_connections = json::object(), handed_destinations = json::object();
    json missing_connections = json::array(), missing_destinations = json::array(), refused = json::array();
    for (const auto& id : connection_ids) {
        auto lookup = PELLORA_TRY(load_connection(state, user_id, id));
        // This must come before the renewal, so that a platform never open to agents is turned
        // down without touching its token. The id is listed both as refused, which gives the
        // cause, and as missing, which says no token came.
        if (lookup.state == Found::Yes && never_for_agents(lookup.record->provider)) {
            refused.push_back(id);
            missing_connections.push_back(id);
            continue;
        }
        auto outcome = PELLORA_TRY(renew_connection(state, user_id, id, min_life_ms, access_token, Forced::No, 0));
        if (outcome.state == Renewed::Missing || outcome.state == Renewed::Refused) {
            missing_connections.push_back(id);
            continue;
        }
        const Connection& record = *outcome.record;
        // A stale token is still handed out while it lives. With now at 1000, one expiring at 1000
        // fails the call and one expiring at 1001 is handed over; a stale token with no known
        // expiry is handed over too.
        if (outcome.state == Renewed::Stale && record.expires_at && *record.expires_at <= now)
            return std::unexpected(core::command_error(
                "channel_refresh_failed",
                "Couldn’t renew this channel’s token on this computer. Check the connection and retry."));
        handed_connections[id] = json{{"accessToken", record.access_token},
                                      {"expiresAt", record.expires_at ? json(*record.expires_at) : json(nullptr)}};
    }
    for (const auto& id : destination_ids) {
        auto lookup = PELLORA_TRY(load_destination(state, user_id, id));
        if (lookup.state == Found::Yes)
            handed_destinations[id] = json{{"token", lookup.record->token}};
        else
            missing_destinations.push_back(id);
    }
    // On success each checked id is either under credentials or under missing, and refused repeats
    // some of the missing connections.
    return json{{"credentials", {{"connections", std::move(handed_connections)},
                                 {"destinations", std::move(handed_destinations)}}},
                {"missing", {{"connections", std::move(missing_connections)},
                             {"destinations", std::move(missing_destinations)}}},
                {"refused", {{"connections", std::move(refused)}}}};
}

}  // namespace pellora::channels
