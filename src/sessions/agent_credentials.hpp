#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "core/files.hpp"

namespace pellora::sessions {

class SessionRuntime;

// One backend sign-in handed to a session's agents. `session_id` is the
// backend's id of that sign-in (what revokes it), not a work session id.
struct Credentials {
    struct User {
        std::string id;
        std::string email;
        bool operator==(const User&) const = default;
    };
    std::string api_url;
    std::string access_token;
    std::string refresh_token;
    std::uint64_t access_expires_at = 0;  // milliseconds since 1970
    User user;
    std::string session_id;

    bool operator==(const Credentials&) const = default;
};

// Reads the record by key names, ignoring unknown keys; nothing when a key is
// missing or has the wrong type (the expiry must be a non-negative integer).
[[nodiscard]] std::optional<Credentials> credentials_from_json(const nlohmann::json& value);
// The record with its keys in ascending byte order.
[[nodiscard]] nlohmann::json credentials_to_json(const Credentials& credentials);

// The whole credentials.json text: {"profiles": {"default": …}, "store": "file"},
// two-space indentation, no line feed at the end.
[[nodiscard]] std::string render_agent_credentials_file(const Credentials& credentials);

// Replaces the folder's credentials.json (0600, through an exclusive
// temporary file, flushed and renamed); the folder must exist.
[[nodiscard]] core::IoResult<void> write_agent_credentials_file(const std::filesystem::path& dir,
                                                                const Credentials& credentials);

// The profile `default` of the folder's credentials.json; nothing when the
// file is missing, unreadable or malformed.
[[nodiscard]] std::optional<Credentials> read_agent_credentials(const std::filesystem::path& dir);

// agent_auth_set: writes the sign-in for an open session (0600 file in 0700
// folders, through an exclusive temporary file, flushed and renamed) and
// answers the credentials it replaced when they were another sign-in, else null.
[[nodiscard]] core::CommandResult<nlohmann::json> agent_auth_set_body(SessionRuntime& rt, std::string_view session_id,
                                                                      const Credentials& credentials);

// agent_auth_leftovers: [{credentials, sessionId}] of sessions that are not
// open; folders without readable credentials are removed on the way.
[[nodiscard]] nlohmann::json agent_auth_leftovers_body(SessionRuntime& rt);

// agent_auth_forget: removes the session's folder unless it now holds another
// backend sign-in (then false). A link in the folder's place is removed, not followed.
[[nodiscard]] core::CommandResult<bool> agent_auth_forget_body(SessionRuntime& rt, std::string_view session_id,
                                                               std::string_view backend_session_id);

}  // namespace pellora::sessions
