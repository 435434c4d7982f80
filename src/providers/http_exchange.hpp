#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/http/http_client.hpp"
#include "providers/failure.hpp"

namespace pellora::providers {

struct ProviderEndpoint;

// Answer bodies kept at most: success answers and images, error answers.
inline constexpr std::size_t success_body_limit = 64u * 1024 * 1024;
inline constexpr std::size_t error_body_limit = 64u * 1024;

// The limits of a provider request's client: 10 s to connect, 180 s of
// silence while reading, 30 s per write, no limit on the whole request.
inline constexpr platform::HttpClientConfig provider_client_limits{std::chrono::seconds(10),
                                                                   std::chrono::seconds(180),
                                                                   std::chrono::seconds(30)};

// Which redirects an exchange follows.
enum class Redirects {
    // Any http(s) target except a step down from https to http; the given
    // headers (keys among them) go along only while the origin is kept.
    KeepKeysOnOrigin,
    // https targets only (image links).
    HttpsOnly,
};

// The final answer of one exchange. A body that broke off after the head
// keeps what arrived and says why in body_error.
struct ExchangeAnswer {
    std::uint16_t status = 0;
    std::optional<std::string> retry_after;
    std::string body;
    std::optional<std::string> body_error;
};

// One request with up to 5 redirects followed by the rule given. Nothing
// came back at all: the client's failure.
[[nodiscard]] std::expected<ExchangeAnswer, platform::HttpFailure> http_exchange(
    const platform::HttpClient& client, platform::HttpMethod method, std::string url,
    std::vector<platform::HttpHeader> headers, std::string_view body, Redirects rule);

// {"unreachable", "Couldn’t reach {name} ({text}). …"}, the text cut to 160 characters.
[[nodiscard]] Failure unreachable_failure(std::string_view name, std::string_view text);

// provider_http_request with a client of the given limits, so that tests
// can meet a read time-out without waiting three minutes.
[[nodiscard]] std::expected<nlohmann::json, Failure> provider_http_request_with(
    const platform::HttpClientConfig& limits, const ProviderEndpoint& endpoint, platform::HttpMethod method,
    std::string_view url, std::vector<platform::HttpHeader> headers, const nlohmann::json* body,
    const std::atomic<bool>& cancel);

// "scheme://host:port" with scheme and host in lower case and the default
// port written out; empty for anything that isn't a plain http(s) address.
[[nodiscard]] std::string normalized_origin(std::string_view url);

}  // namespace pellora::providers
