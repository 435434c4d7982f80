#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend.hpp"

namespace pellora::devbackend {

struct AuthOptions {
    // Accounts that exist from the start and again after every reset:
    // {email, password}.
    std::vector<std::pair<std::string, std::string>> seed_users;
    std::chrono::seconds access_ttl{900};
};

struct AuthWorld;

// The accounts and sign-ins behind /auth/, shared with the route families
// that need to know who a bearer token belongs to.
class Accounts {
public:
    explicit Accounts(std::shared_ptr<AuthWorld> world) : m_world(std::move(world)) {}
    // The user {id, email} whose unexpired access token the request carries
    // as "Authorization: Bearer …"; nothing otherwise.
    [[nodiscard]] std::optional<nlohmann::json> bearer_user(const httplib::Request& request) const;

private:
    std::shared_ptr<AuthWorld> m_world;
};

// /auth/native/* (password, register, forgot-password, reset-password,
// google, token, refresh, logout), /auth/me and their controls under
// /__control/auth/ (see README.md).
Accounts add_auth_routes(Backend& backend, AuthOptions options);

}  // namespace pellora::devbackend
