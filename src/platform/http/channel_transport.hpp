#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/http_client.hpp"

namespace pellora::platform {

// An answer of the backend, whatever its status; body is null when the
// answer was not exactly one JSON value (empty, HTML, cut at the size cap).
struct TransportAnswer {
    std::uint16_t status;
    nlohmann::json body;
};

// The one way the channel calls reach the backend: one JSON request with the
// person's bearer token. A failure is the text of what went wrong on the
// way; every status that came back is an answer.
class ChannelTransport {
public:
    virtual ~ChannelTransport() = default;
    virtual std::expected<TransportAnswer, std::string> post(std::string_view url, std::string_view bearer,
                                                             const nlohmann::json& body) = 0;
};

// Largest answer body read; what lies beyond it is never fetched.
inline constexpr std::size_t channel_answer_limit = 8 * 1024 * 1024;

// POSTs compact JSON with Authorization "Bearer <token>", Accept and
// Content-Type application/json, over the given client.
std::shared_ptr<ChannelTransport> make_post_json_bearer(std::shared_ptr<HttpClient> client);

}  // namespace pellora::platform
