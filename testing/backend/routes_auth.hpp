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

// Where a sign-in comes from, as the device list shows it.
struct SignInOrigin {
    std::string client;  // "desktop", "cli" or anything else for a browser
    std::optional<std::string> user_agent;
    std::optional<std::string> ip;
};

struct SignInView {
    std::string id;
    SignInOrigin origin;
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point last_active;
};

// The accounts and sign-ins behind /auth/, shared with the route families
// that need to know who a bearer token belongs to.
class Accounts {
public:
    explicit Accounts(std::shared_ptr<AuthWorld> world) : m_world(std::move(world)) {}
    // The user {id, email} whose unexpired access token the request carries
    // as "Authorization: Bearer …"; nothing otherwise.
    [[nodiscard]] std::optional<nlohmann::json> bearer_user(const httplib::Request& request) const;
    // The id of the sign-in whose access token the request carries.
    [[nodiscard]] std::optional<std::string> bearer_sign_in(const httplib::Request& request) const;
    // The client of that sign-in ("desktop", "cli", …), nothing without one.
    [[nodiscard]] std::optional<std::string> bearer_client(const httplib::Request& request) const;
    // A new sign-in of the user: {accessToken, refreshToken, expiresIn, user, session {id}}; null for no such user.
    [[nodiscard]] nlohmann::json open_sign_in(const std::string& user_id, SignInOrigin origin) const;
    // The user's sign-ins that have not ended.
    [[nodiscard]] std::vector<SignInView> sign_ins_of(const std::string& user_id) const;
    // Ends one of the user's sign-ins; false when it is not theirs or already ended.
    [[nodiscard]] bool end_sign_in_of(const std::string& user_id, const std::string& sign_in_id) const;

private:
    std::shared_ptr<AuthWorld> m_world;
};

// /auth/native/* (password, register, forgot-password, reset-password,
// google, token, refresh, logout), /auth/me and their controls under
// /__control/auth/ (see README.md).
Accounts add_auth_routes(Backend& backend, AuthOptions options);

}  // namespace pellora::devbackend
