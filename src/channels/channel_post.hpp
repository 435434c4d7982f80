#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "channels/channel_state.hpp"
#include "core/command_error.hpp"

namespace pellora::channels {

// Every token text a call added, read or received, for redaction.
using SecretList = std::vector<std::string>;

// What a call stored on this computer from the backend's answer.
struct StoredLists {
    std::vector<std::string> connections;
    std::vector<std::string> destinations;
};

// The answer of channels_call: the backend's status and body (secrets taken
// out) and what was stored.
struct CallResult {
    std::uint16_t status = 0;
    nlohmann::json body;
    StoredLists stored;
};
[[nodiscard]] nlohmann::json call_result_json(const CallResult& result);

struct PostAnswer {
    std::uint16_t status = 0;
    nlohmann::json body;  // null when the answer was not JSON
};

// POSTs the body to the API base followed by the path with the bearer;
// channels_unreachable with the transport's reason when nothing came back.
[[nodiscard]] core::CommandResult<PostAnswer> post_channel_request(ChannelState& state, std::string_view path,
                                                                   std::string_view bearer,
                                                                   const nlohmann::json& body);

// The body's `error` when it is a text, else `error.code` when that is one.
[[nodiscard]] std::optional<std::string> answer_code(const nlohmann::json& body);
// The body's `details.connectionId` when it is a text.
[[nodiscard]] std::optional<std::string> answer_connection_id(const nlohmann::json& body);

// Puts the backend's status and body into the result, every secret taken out.
void set_answer(CallResult& result, PostAnswer answer, const SecretList& secrets);

// Removes grant, handoff, accessToken, refreshToken and credentials at any
// depth, and token beneath a `destinations` key.
void strip_channel_secrets(nlohmann::json& value);
// Replaces every text holding a secret of 8 bytes or more by "[redacted]".
void redact_channel_secrets(nlohmann::json& value, const SecretList& secrets);

}  // namespace pellora::channels
