#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "login/login_channel.hpp"
#include "login/login_table.hpp"

namespace pellora::agent {

// What a finished grant gave.
struct OAuthTokens {
    std::string access;
    std::string refresh;
    std::uint64_t expires_ms = 0;  // milliseconds since 1970; 0 when the service didn't say
};

// Why a grant ended without tokens: cancelled by the shell, or a failure
// with a message for the person.
struct GrantEnd {
    bool cancelled = false;
    std::string message;
};

// Authorization code with PKCE: a listener on 127.0.0.1 takes the browser's
// redirect, the code is exchanged with the verifier.
[[nodiscard]] std::expected<OAuthTokens, GrantEnd> run_authorization_code(const LoginRow& row, LoginChannel& channel);

// Device code: the person enters the shown code at the service's page while
// the token endpoint is polled at the interval the service asks for.
[[nodiscard]] std::expected<OAuthTokens, GrantEnd> run_device_code(const LoginRow& row, LoginChannel& channel);

// application/x-www-form-urlencoded text of the pairs.
[[nodiscard]] std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// The S256 challenge of a PKCE verifier (Base64url of its SHA-256, unpadded).
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);

}  // namespace pellora::agent
