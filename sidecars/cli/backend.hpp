#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/http_client.hpp"
#include "signin.hpp"

namespace pellora::cli {

// The backend as this program reaches it: the sign-in, renewed when it has
// expired, and through the refresh token once after a 401. Failures are the error
// objects the answer line carries: {code, message, status, …}.
class Backend {
public:
    Backend(SignIn sign_in, std::string api_base, std::chrono::seconds timeout);

    using Answer = std::expected<nlohmann::json, nlohmann::json>;
    [[nodiscard]] Answer get(std::string_view path);
    [[nodiscard]] Answer post(std::string_view path, const nlohmann::json& body);
    [[nodiscard]] Answer put(std::string_view path, const nlohmann::json& body);
    // The bytes as the body, with this content type.
    [[nodiscard]] Answer put_bytes(std::string_view path, std::string_view bytes, std::string_view content_type);

    [[nodiscard]] const sessions::Credentials& credentials() const { return m_sign_in.credentials; }
    // The HTTP status of the last answer that came back (0 before any):
    // where 200 and 201 tell a repeated save from a new one.
    [[nodiscard]] std::uint16_t last_status() const { return m_last_status; }

private:
    Answer send_json(platform::HttpMethod method, std::string_view path, const nlohmann::json& body);
    Answer send(platform::HttpMethod method, std::string_view path, std::string_view body,
                std::string_view content_type);
    std::optional<nlohmann::json> renew(const std::optional<std::string>& rejected);

    SignIn m_sign_in;
    std::string m_api_base;
    platform::HttpClient m_client;
    std::uint16_t m_last_status = 0;
};

// An error object of this program: {code, message, status (null), …}.
[[nodiscard]] nlohmann::json error_object(std::string_view code, std::string_view message,
                                          nlohmann::json details = nullptr);

// A refusal of the backend as an error object: its `error` code and
// `message` (or words of our own), the HTTP status and its details.
[[nodiscard]] nlohmann::json backend_refusal(std::uint16_t status, const nlohmann::json& body);

}  // namespace pellora::cli
