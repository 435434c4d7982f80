#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellora::agent {

// How a subscription sign-in is done.
enum class LoginGrant {
    AuthorizationCode,  // OAuth 2.0 authorization code with PKCE, redirected to a loopback address
    DeviceCode,         // OAuth 2.0 device authorization grant
};

// One sign-in's endpoints and the client registration it signs in with.
struct LoginRow {
    std::string id;  // the sign-in id ("openai", "github-copilot", …)
    LoginGrant grant = LoginGrant::AuthorizationCode;
    std::string authorize_url;  // authorization code: the page the person signs in at
    std::string device_url;     // device code: where the codes are asked for
    std::string token_url;
    std::string client_id;  // empty: this program has no registration it may use
    std::string scope;
};

// The row of a sign-in id that can be signed in with: one with a client
// registration. Development and test builds take rows from
// PELLORA_SIGNIN_ENDPOINTS instead when it is set: a JSON object by sign-in
// id of {grant: "code"|"device", authorizeUrl, deviceUrl, tokenUrl,
// clientId, scope}.
[[nodiscard]] std::optional<LoginRow> find_login_row(std::string_view id);

// Whether a sign-in of that id can be done by this program (the catalogue's
// signIn mark).
[[nodiscard]] bool login_flow_available(std::string_view id);

}  // namespace pellora::agent
