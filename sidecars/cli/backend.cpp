/*
 * Carries each call to the backend with a valid bearer and turns every failure into an error
 * object. get, post, put and put_bytes all end in send, which has renew bring the sign-in up to
 * date before each attempt and repeats the call once after a 401. The renewed credentials replace
 * those in m_sign_in, so later calls and credentials() see them. Refusals are worded by
 * backend_refusal, which the device sign-in uses as well.
 */
#include "backend.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "sessions/panel/session_cli.hpp"

using nlohmann::json;

namespace pellora::cli {
namespace {

// Text that isn't JSON, an empty body included, becomes null instead of throwing, so a success
// without a body is still a success.
json parse_answer(const std::string& body) {
    json parsed = json::parse(body, nullptr, false);
    return parsed.is_discarded() ? json() : parsed;
}

}  // namespace

json error_object(std::string_view code, std::string_view message, json details) {
    return sessions::cli_error_object(code, message, std::move(details));
}

// Starts from a general code and message and lets the body replace each one only where it holds a
// string, so a body that is null or of another shape still gives a complete error.
json backend_refusal(std::uint16_t status, const json& body) {
    std::string code = "internal", message = fmt::format("The pellora backend answered with HTTP {}.", status);
    json details;
    if (body.is_object()) {
        if (auto it = body.find("error"); it != body.end() && it->is_string()) code = *it;
        if (auto it = body.find("message"); it != body.end() && it->is_string()) message = *it;
        // Read before `issues`, which is used only while details is still null: a body with just
        // issues gives details {"issues": […]}, and one with both keeps its details.
        if (auto it = body.find("details"); it != body.end()) details = *it;
        // A refused save names every field at fault; the agent needs them to fix its files.
        if (auto it = body.find("issues"); it != body.end() && details.is_null()) details = {{"issues", *it}};
    }
    json error = error_object(code, message, std::move(details));
    // error_object leaves the status null, so it is set afterwards.
    error["status"] = status;
    return error;
}

// Slashes at the end of the base are dropped because paths bring their own: a base ending in
// "/v1//" and the path "/auth/me" join to "/v1/auth/me".
Backend::Backend(SignIn sign_in, std::string api_base, std::chrono::seconds timeout)
    : m_sign_in(std::move(sign_in)),
      m_api_base(std::move(api_base)),
      m_client(platform::HttpClientConfig{std::chrono::seconds(10), timeout, timeout}) {
    while (!m_api_base.empty() && m_api_base.back() == '/') m_api_base.pop_back();
}

// The empty content type makes send leave that header out.
Backend::Answer Backend::get(std::string_view path) { return send(platform::HttpMethod::Get, path, {}, {}); }

Backend::Answer Backend::post(std::string_view path, const json& body) { return send_json(platform::HttpMethod::Post, path, body); }

Backend::Answer Backend::put(std::string_view path, const json& body) { return send_json(platform::HttpMethod::Put, path, body); }

Backend::Answer Backend::send_json(platform::HttpMethod method, std::string_view path, const json& body) {
    // Bytes that aren't valid UTF-8 are replaced in the output; with the default handler dump
    // would throw on them, for example on a title typed in another encoding.
    return send(method, path, body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

Backend::Answer Backend::put_bytes(std::string_view path, std::string_view bytes, std::string_view content_type) {
    return send(platform::HttpMethod::Put, path, bytes, content_type);
}

// Returns nothing on success and the error object on failure. `rejected` is the token a 401 has
// just turned down, and is empty on the first attempt.
std::optional<json> Backend::renew(const std::optional<std::string>& rejected) {
    auto renewed = fresh_credentials(
        m_sign_in,
        [this](const sessions::Credentials& current) -> std::expected<json, std::string> {
            std::string url = m_api_base + "/auth/native/refresh";
            std::string body = json{{"refreshToken", current.refresh_token}}.dump();
            // Goes to m_client directly: send would call renew again and never get to the
            // exchange. The refresh token in the body stands in for the bearer.
            auto response = m_client.send({.method = platform::HttpMethod::Post,
                                           .url = url,
                                           .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                                           .body = body});
            if (!response) return std::unexpected(response.error().message);
            if (response->status != 200) return std::unexpected(fmt::format("HTTP {}", response->status));
            return parse_answer(response->body);
        },
        60'000, rejected);
    if (!renewed)
        return error_object("authentication_required",
                            fmt::format("The sign-in to pellora couldn’t be renewed ({}). In a session, reopen it from "
                                        "pellora; elsewhere, run pellora auth login --device.",
                                        renewed.error()));
    m_sign_in.credentials = std::move(*renewed);
    return std::nullopt;
}

// At most two attempts. A first 401 notes the token it was sent with, renew gets that token as
// rejected, and the call is repeated with the new one; a second 401 is returned as a refusal.
// `body` is read again on the repeat, so it must stay alive throughout.
Backend::Answer Backend::send(platform::HttpMethod method, std::string_view path, std::string_view body,
                              std::string_view content_type) {
    std::optional<std::string> rejected;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto failed = renew(rejected)) return std::unexpected(*failed);
        std::string url = m_api_base + std::string(path);
        // Built anew on each attempt, since renew may have changed the access token.
        std::vector<platform::HttpHeader> headers = {{"Authorization", "Bearer " + m_sign_in.credentials.access_token},
                                                     {"Accept", "application/json"}};
        if (!content_type.empty()) headers.push_back({"Content-Type", std::string(content_type)});
        auto response = m_client.send({.method = method, .url = url, .headers = headers, .body = body});
        if (!response)
            return std::unexpected(error_object(
                "network", fmt::format("Couldn’t reach pellora ({}). Check your connection and retry.", response.error().message)));
        json answer = parse_answer(response->body);
        // Kept for refusals as well as successes, but not for the refresh call, so last_status()
        // speaks of the caller's own request.
        m_last_status = response->status;
        if (response->status >= 200 && response->status <= 299) return answer;
        // An access token the backend no longer takes, however long it
        // should still live: renew through the refresh token once and repeat.
        if (response->status == 401 && attempt == 0) {
            rejected = m_sign_in.credentials.access_token;
            continue;
        }
        return std::unexpected(backend_refusal(response->status, answer));
    }
    return std::unexpected(error_object("authentication_required", "This session isn’t signed in to pellora."));
}

}  // namespace pellora::cli
