/*
 * Sends a request, follows redirects by hand and gathers the answer within a size limit. Each hop
 * builds a fresh answer and sends the current URL, method, headers and body; a redirect that may
 * be followed changes these for the next hop. Origins are compared in normalized form, so that
 * headers such as keys stay with the server they were meant for.
 */
#include "providers/http_exchange.hpp"

#include <algorithm>
#include <cctype>

#include "platform/content_security.hpp"

namespace pellora::providers {

using platform::HttpHeader;
using platform::HttpMethod;

std::string normalized_origin(std::string_view url) {
    std::string lowered(url.substr(0, url.find_first_of("/?#", url.find("://") + 3)));
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string origin = platform::http_origin_of(lowered);
    if (origin.empty()) return origin;
    // The port is whatever follows the last ":" after the host (past "]" for IPv6).
    std::size_t host_start = origin.find("://") + 3;
    std::size_t colon = origin.rfind(':');
    std::size_t bracket = origin.rfind(']');
    bool has_port = colon != std::string::npos && colon > host_start &&
                    (bracket == std::string::npos || colon > bracket);
    if (!has_port) origin += origin.starts_with("https://") ? ":443" : ":80";
    return origin;
}

namespace {

constexpr int max_redirects = 5;

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool header_is(const HttpHeader& header, std::string_view name) {
    return std::ranges::equal(header.name, name, [](unsigned char a, unsigned char b) {
        return std::tolower(a) == std::tolower(b);
    });
}

// Whether a redirect to `target` may be followed from `current`.
bool may_follow(std::string_view current, std::string_view target, Redirects rule) {
    bool target_https = target.starts_with("https://");
    if (!target_https && !target.starts_with("http://")) return false;
    if (rule == Redirects::HttpsOnly) return target_https;
    return target_https || !current.starts_with("https://");
}

}  // namespace

std::expected<ExchangeAnswer, platform::HttpFailure> http_exchange(const platform::HttpClient& client,
                                                                   HttpMethod method, std::string url,
                                                                   std::vector<HttpHeader> headers,
                                                                   std::string_view body, Redirects rule) {
    // Taken once, before url changes: later hops are measured against the first server, not the
    // one before.
    const std::string first_origin = normalized_origin(url);
    for (int hop = 0;; ++hop) {
        ExchangeAnswer answer;
        bool head_seen = false;
        std::size_t limit = 0;
        platform::HttpRequest request{.method = method, .url = url, .headers = headers, .body = body};
        request.on_body = [&](const platform::HttpResponse& head, std::string_view chunk) {
            // The status and limit are settled at the first chunk, as the body can't be capped
            // without knowing whether it is a success or an error.
            if (!head_seen) {
                head_seen = true;
                answer.status = head.status;
                answer.retry_after = head.header("retry-after");
                limit = head.status >= 200 && head.status < 300 ? success_body_limit : error_body_limit;
                // Room for the whole announced body at once spares the copies of
                // a growing buffer, which matter for images of many megabytes.
                if (auto length = head.header("content-length")) {
                    char* end = nullptr;
                    unsigned long long announced = std::strtoull(length->c_str(), &end, 10);
                    if (end != length->c_str()) answer.body.reserve(std::min<unsigned long long>(announced, limit));
                }
            }
            // A chunk larger than the room left is cut to fit and answered with false. With 10
            // bytes of room, a chunk of 15 adds 10.
            std::size_t room = limit - answer.body.size();
            answer.body.append(chunk.substr(0, room));
            return chunk.size() <= room;
        };
        auto response = client.send(request);
        if (!response) {
            if (response.error().stage == platform::HttpFailureStage::Body && head_seen) {
                answer.body_error = response.error().message;
                return answer;
            }
            return std::unexpected(response.error());
        }
        if (!head_seen) {  // no body bytes at all
            answer.status = response->status;
            answer.retry_after = response->header("retry-after");
        }
        // Hops count from 0, so at most 6 requests are sent. A redirect that isn't followed is
        // returned as the final answer, with its own status.
        if (!is_redirect(response->status) || !response->redirect_url || hop == max_redirects ||
            !may_follow(url, *response->redirect_url, rule))
            return answer;

        url = *response->redirect_url;
        // Headers dropped here are not put back if a later hop returns to the first origin. An
        // unreadable first origin counts as a change.
        if (normalized_origin(url) != first_origin || first_origin.empty())
            std::erase_if(headers, [](const HttpHeader& h) { return !header_is(h, "content-type"); });
        // 307 and 308 repeat the method and body. A 303, or a 301 or 302 after a POST, goes on as
        // a GET without body, so its content-type goes too.
        bool becomes_get = response->status == 303 ||
                           ((response->status == 301 || response->status == 302) && method == HttpMethod::Post);
        if (becomes_get) {
            method = HttpMethod::Get;
            body = {};
            std::erase_if(headers, [](const HttpHeader& h) { return header_is(h, "content-type"); });
        }
    }
}

}  // namespace pellora::providers
