#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pellora::channels {

// The secret text of a connection item: the grant a platform gave for one
// account. `stored_at` tells one generation of the tokens from the next.
struct Connection {
    std::uint32_t v = 1;
    std::string provider;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_at;  // milliseconds since 1970
    std::uint64_t stored_at = 0;
    bool operator==(const Connection&) const = default;
};

// The secret text of a destination item: a page or profile's own token.
struct Destination {
    std::uint32_t v = 1;
    std::string provider;
    std::string connection_id;
    std::string token;
    std::uint64_t stored_at = 0;
    bool operator==(const Destination&) const = default;
};

// The token set a backend answer carries for a connection.
struct Grant {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_at;
    bool operator==(const Grant&) const = default;
};

// Compact JSON with the keys in record order, null for an absent refresh
// token or expiry.
[[nodiscard]] std::string serialize_connection(const Connection& record);
[[nodiscard]] std::string serialize_destination(const Destination& record);

// A stored text read back: an object (other keys ignored) or an array of the
// values in record order. Nothing when it doesn't parse or fails its checks,
// so a damaged item reads like an absent one.
[[nodiscard]] std::optional<Connection> parse_connection(std::string_view text);
[[nodiscard]] std::optional<Destination> parse_destination(std::string_view text);

// An object {accessToken, refreshToken?, expiresAt?} or an array of one to
// three values in that order. Nothing when unreadable, and also when the
// access token is empty: such a grant could only replace good tokens with
// none.
[[nodiscard]] std::optional<Grant> read_grant(const nlohmann::json& value);

// A new connection record from a grant: the grant's refresh token when it
// has a non-empty one, else the fallback; the grant's expiry (an old expiry
// is never carried over); stored now.
[[nodiscard]] Connection connection_from_grant(const Grant& grant, std::string provider,
                                               std::optional<std::string> fallback_refresh_token);

}  // namespace pellora::channels
