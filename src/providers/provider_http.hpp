#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/http/http_client.hpp"
#include "providers/catalog.hpp"
#include "providers/failure.hpp"
#include "providers/image_request.hpp"

namespace pellora::providers {

// Who a provider request goes to, for its messages and its key header.
struct ProviderEndpoint {
    std::string name;
    std::string base_url;
    std::optional<std::string> key;  // none or empty: no key header
    ApiFamily family = ApiFamily::None;
};

// The key headers of a family; none without a key.
[[nodiscard]] std::vector<platform::HttpHeader> provider_auth_headers(const std::optional<std::string>& key,
                                                                      ApiFamily family);

// The Failure of an error answer: its kind by status and body, the key
// masked in the quoted detail, a reset time from a sane retry-after.
[[nodiscard]] Failure classify_provider_error(std::string_view name, std::uint16_t status,
                                              const std::optional<std::string>& retry_after, std::string_view body,
                                              const std::optional<std::string>& key);

// One provider request: a fresh client, up to three attempts where a repeat
// is safe, redirects followed (at most 5; the headers given here only while
// the request's origin is kept), the answer's JSON or a Failure.
[[nodiscard]] std::expected<nlohmann::json, Failure> provider_http_request(
    const ProviderEndpoint& endpoint, platform::HttpMethod method, std::string_view url,
    std::vector<platform::HttpHeader> headers, const nlohmann::json* body, const std::atomic<bool>& cancel);

// Makes one image over the provider's own image interface ("openai",
// "gemini" or "openrouter").
[[nodiscard]] ImageResult provider_image_request(const ImageWorkerInputs& inputs);

// The image in a provider's answer: image data decoded, an https image link
// fetched, or the Failure that says why there is none. Split out of
// provider_image_request so the answer reading can be tried on its own.
[[nodiscard]] ImageResult image_from_answer(std::string_view name, std::string_view image_interface,
                                            const nlohmann::json& answer, const std::atomic<bool>& cancel);

// The request body of an image request, by interface.
[[nodiscard]] nlohmann::json image_request_body(const ImageWorkerInputs& inputs);

}  // namespace pellora::providers
