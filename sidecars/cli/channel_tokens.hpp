#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "channels/channel_post.hpp"
#include "commands.hpp"

namespace pellora::cli {

// Which tokens a call for these accounts needs, by the desktop's rule: a
// connection that isn't a broker's, and for such a Facebook connection
// also its Pages (each account as {destination, connection}).
struct ChannelNeeds {
    std::vector<std::string> connections;
    std::vector<std::string> destinations;
    [[nodiscard]] bool empty() const { return connections.empty() && destinations.empty(); }
};
[[nodiscard]] ChannelNeeds channel_needs(const std::vector<nlohmann::json>& accounts);

// Each destination id as {destination, connection}, from the backend.
[[nodiscard]] std::expected<std::vector<nlohmann::json>, nlohmann::json> look_up_accounts(
    Backend& backend, const std::vector<std::string>& destination_ids);

// The tokens the needs name, as a call's `credentials` ({connections?,
// destinations?}; null when none is handed), with every token text in
// `secrets`. Only the pellora app holds them: inside a session terminal it
// hands them out for this one call; elsewhere none come (the backend then
// refuses an account that needs them, see `outside_session_refusal`).
[[nodiscard]] std::expected<nlohmann::json, nlohmann::json> hand_tokens(const Surroundings& around, const ChannelNeeds& needs,
                                                                        channels::SecretList& secrets);

// Outside a session the app hands no tokens out: any process of this user
// could ask, and only a session's agents run under the app's own checks
// (their tokens, their policy, what their conversation read).
[[nodiscard]] bool tokens_out_of_reach(const Surroundings& around, const ChannelNeeds& needs);

// What an agent outside a session is told of a send, whatever account it
// names: the backend would take one to an account whose tokens it holds,
// but this program leaves direct sends to a session's agents, whom the app
// can tell apart and hold to their policy.
inline constexpr std::string_view send_outside_session_text =
    "Nothing was sent: only agents in a pellora session publish directly. Ask the person with pellora publish "
    "request instead.";
// What an agent outside a session is told when cancelling posts a platform
// holds needs tokens out of its reach.
inline constexpr std::string_view cancel_out_of_reach_text =
    "Nothing was cancelled: a platform holds posts of this job until their time, and the tokens that cancel them "
    "there stay in the pellora app on this computer and reach only agents in a pellora session. Ask the person to "
    "cancel it under Publishing.";

// The backend's refusal for missing tokens, made outside a session, told in
// those words; any other error unchanged.
[[nodiscard]] nlohmann::json outside_session_refusal(const Surroundings& around, nlohmann::json error,
                                                     std::string_view message);

}  // namespace pellora::cli
