/*
 * Sends a request to a model provider and turns what comes back into parsed JSON or a Failure with
 * a text for the person. Up to three attempts are made, and whether a failure may be retried
 * depends on the method and on how it failed. Other statuses outside 200 to 299 go to
 * classify_provider_error, which reads status and body together to tell a rejected key, a used-up
 * limit, a declined prompt and the rest apart.
 */
#include "providers/provider_http.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "providers/http_exchange.hpp"
#include "providers/json_large.hpp"
#include "providers/json_reading.hpp"

namespace pellora::providers {

using platform::HttpHeader;
using platform::HttpMethod;
using nlohmann::json;

std::vector<HttpHeader> provider_auth_headers(const std::optional<std::string>& key, ApiFamily family) {
    // Servers without a key get no auth header at all, rather than an empty one.
    if (!key || key->empty()) return {};
    switch (family) {
    case ApiFamily::Anthropic: return {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}};
    case ApiFamily::Gemini: return {{"x-goog-api-key", *key}};
    default: return {{"Authorization", "Bearer " + *key}};
    }
}

namespace {

constexpr std::uint64_t week_seconds = 604'800;

std::string lower(std::string_view text) {
    std::string out(text);
    // The bytes go through unsigned char because std::tolower is undefined for negative values,
    // which UTF-8 text can give.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The first message-like text of an error body, cleaned and with the key masked.
std::optional<std::string> error_detail(std::string_view body, const std::optional<std::string>& key) {
    json parsed = core::parse_bounded_json_or_discarded(body);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    using json_reading::member, json_reading::text;
    // Providers differ in shape: {"error":{"message":"x"}}, {"error":"x"}, {"message":"x"} and
    // {"detail":"x"} all give x, tried in this order.
    const json* error = member(&parsed, "error");
    const std::string* found = text(member(error, "message"));
    if (!found) found = text(error);
    if (!found) found = text(member(&parsed, "message"));
    if (!found) found = text(member(&parsed, "detail"));
    if (!found) return std::nullopt;
    std::string detail = core::sanitize_text(*found, core::Newlines::ToSpace);
    // Masked before the cut to 300, or a key cut in two would no longer match and its first part
    // would stay. A key under four characters is skipped, since it would match inside ordinary
    // words.
    if (key && key->size() >= 4) {
        constexpr std::string_view mask = "••••";
        for (std::size_t at = detail.find(*key); at != std::string::npos; at = detail.find(*key, at + mask.size()))
            detail.replace(at, key->size(), mask);
    }
    return core::first_chars(json_reading::trim_space(detail), 300);
}

// Seconds to wait from a retry-after header, when it is a plain count below a week.
std::optional<std::uint64_t> retry_after_seconds(std::string_view header) {
    header = json_reading::trim_space(header);
    // Seven digits at most keep std::stoull far from overflow. "604799" passes, while "604800" and
    // a date give none.
    if (header.empty() || header.size() > 7 || !std::ranges::all_of(header, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t seconds = std::stoull(std::string(header));
    return seconds < week_seconds ? std::optional(seconds) : std::nullopt;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace

Failure classify_provider_error(std::string_view name, std::uint16_t status,
                                const std::optional<std::string>& retry_after, std::string_view body,
                                const std::optional<std::string>& key) {
    auto detail = error_detail(body, key);
    std::string tail = detail ? ": " + *detail : std::string(".");
    // The whole body is searched, not just the quoted detail, so error codes in other members
    // count too.
    std::string lowered = lower(body);
    bool key_like =
        contains_any(lowered, {"api key not valid", "invalid_api_key", "invalid api key", "incorrect api key"});

    Failure failure;
    failure.status = status;
    failure.at = core::now_millis();
    // The order decides: a 400 that names the key is a rejected key before it can be taken for a
    // declined prompt. A bare 403 isn't blamed on the key. API_KEY_INVALID is sought in the
    // untouched body, as the lowered one has no capitals.
    if (status == 401 || (status == 403 && key_like) ||
        (status == 400 && (key_like || body.find("API_KEY_INVALID") != std::string_view::npos))) {
        failure.kind = "key_rejected";
        failure.message = fmt::format(
            "{} rejected the key ({}). Check it was copied whole and hasn’t been revoked.", name, status);
    } else if (status == 402 || status == 429 || lowered.find("insufficient_quota") != std::string::npos) {
        // The quota code counts under other statuses too, such as a 403 that doesn't name the key.
        failure.kind = "limit_reached";
        failure.message = fmt::format("{}’s limit for this key is used up ({}){}", name, status, tail);
        // Both times are in milliseconds: "30" sets reset_at 30,000 after failure.at.
        if (retry_after)
            if (auto seconds = retry_after_seconds(*retry_after)) failure.reset_at = failure.at + *seconds * 1000;
    } else if (status == 400 && contains_any(lowered, {"content_policy", "moderation", "safety", "policy_violation"})) {
        failure.kind = "declined";
        failure.message = fmt::format(
            "{} declined this prompt under its usage policies. Retrying the same prompt won’t help.", name);
    } else {
        failure.kind = "provider_error";
        failure.message = fmt::format("{} answered {}{}", name, status, tail);
    }
    return failure;
}

namespace {

// `name` must be in lower case, since only the header's own name is lowered.
bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const HttpHeader& h) { return lower(h.name) == name; });
}

}  // namespace

Failure unreachable_failure(std::string_view name, std::string_view text) {
    return provider_failure("unreachable", fmt::format("Couldn’t reach {} ({}). Check your connection and retry.",
                                                       name, core::first_chars(text, 160)));
}

std::expected<json, Failure> provider_http_request(const ProviderEndpoint& endpoint, HttpMethod method,
                                                   std::string_view url, std::vector<HttpHeader> headers,
                                                   const json* body, const std::atomic<bool>& cancel) {
    return provider_http_request_with(provider_client_limits, endpoint, method, url, std::move(headers), body, cancel);
}

std::expected<json, Failure> provider_http_request_with(const platform::HttpClientConfig& limits,
                                                        const ProviderEndpoint& endpoint, HttpMethod method,
                                                        std::string_view url, std::vector<HttpHeader> headers,
                                                        const json* body, const std::atomic<bool>& cancel) {
    platform::HttpClient client(limits);
    std::string body_text;
    if (body) {
        if (!has_header(headers, "content-type")) headers.push_back({"Content-Type", "application/json"});
        // dump() throws when a string in the body isn't valid UTF-8.
        body_text = body->dump();
    }
    std::string last_text;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (cancel.load()) return std::unexpected(provider_failure("cancelled", "Cancelled."));
        // Waits 400 ms before the second attempt and 800 ms before the third.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(400 * attempt));

        auto answer = http_exchange(client, method, std::string(url), headers, body_text, Redirects::KeepKeysOnOrigin);
        if (!answer) {
            last_text = answer.error().message;
            // Only a request the server never saw may be sent again, unless it is a GET.
            if (method != HttpMethod::Get && answer.error().cause == platform::HttpFailureCause::Other)
                return std::unexpected(unreachable_failure(endpoint.name, last_text));
            continue;
        }
        std::uint16_t status = answer->status;
        // Gateway errors are often short-lived, and a GET can be repeated. Other methods fall
        // through and fail at once, as the server may have acted on the request.
        if (method == HttpMethod::Get && (status == 502 || status == 503 || status == 504)) {
            last_text = fmt::format("HTTP {}", status);
            continue;
        }
        if (status < 200 || status >= 300) {
            // A body that isn't UTF-8 is no text to quote; a broken one keeps what came.
            std::string_view text = core::is_valid_utf8(answer->body) ? std::string_view(answer->body) : "";
            return std::unexpected(
                classify_provider_error(endpoint.name, status, answer->retry_after, text, endpoint.key));
        }
        // Checked before the encoding and the JSON, since a body that broke off could fail either
        // and give a misleading text. It isn't asked for again, even for a GET.
        if (answer->body_error) return std::unexpected(unreachable_failure(endpoint.name, *answer->body_error));
        if (!core::is_valid_utf8(answer->body))
            return std::unexpected(unreachable_failure(endpoint.name, "stream did not contain valid UTF-8"));
        // The body is moved out here, so nothing after this may read it.
        auto value = parse_json_lifting_long_texts(std::move(answer->body));
        if (!value)
            return std::unexpected(provider_failure(
                "provider_error", fmt::format("{} sent an answer pellora can’t read.", endpoint.name)));
        return std::move(*value);
    }
    // Three retryable failures end here with the text of the last one, so a lasting 503 on a GET
    // is reported as unreachable, quoting "HTTP 503".
    return std::unexpected(unreachable_failure(endpoint.name, last_text));
}

}  // namespace pellora::providers
