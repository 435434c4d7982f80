#pragma once

// The person's own backend sign-in, split in two: its access and refresh
// tokens live in the desktop's secret store (service app.pellora.session,
// one item per user id), everything else stays in the interface's store
// file session.json. The commands, all on the blocking pool:
//
//   auth_session_set {userId, accessToken, refreshToken}
//     → {"stored": true}: the pair is in the secret store (replacing what the
//       user had there). session.json can then keep the saved sign-in
//       without its two tokens and with a marker that they are stored, for
//       example {"user", "expiresAt", "tokensStored": true}.
//     → {"stored": false, "reason": text}: no secret store took them (the
//       reason is the store's sentence, never a token). Keep the whole
//       record, tokens included, in session.json as before: the data
//       folder has been made 0700 and session.json, when present, 0600.
//       One line about it goes to standard error.
//     fails with {code "invalid_input", message} when userId is empty,
//     longer than 256 bytes or holds control characters, or a token is empty.
//   auth_session_get {userId}
//     → {"accessToken", "refreshToken"}, or null when the user has no stored
//       pair (then a marker in session.json reads as signed out).
//     fails with {code "session_store_unavailable", message} when the secret
//     store can't be read; the sign-in can't be used now, but nothing is lost.
//   auth_session_clear {userId}
//     → null, also when nothing was stored.
//     fails with {code "session_store_unavailable", message}.
//
// Call set before writing session.json and clear before removing it: a
// marker whose tokens are gone reads as signed out, whereas tokens without
// a marker would linger in the secret store.

#include "app/router/command_table.hpp"

namespace pellora::app {

inline constexpr const char* auth_session_service = "app.pellora.session";

[[nodiscard]] BodyResult auth_session_set_command(CommandInput& input);
[[nodiscard]] BodyResult auth_session_get_command(CommandInput& input);
[[nodiscard]] BodyResult auth_session_clear_command(CommandInput& input);

}  // namespace pellora::app
