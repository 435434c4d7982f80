#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.hpp"

namespace pellora::sessions {

class OpenSession;

// A session's loopback HTTP server: agents post panel commands to
// /api/panel with their bearer token; /v/<view token>/<path> serves the
// session's views/ and work/ files. Four threads answer requests; no
// client, however slow, holds one of them.
class PanelServer;

// Binds 127.0.0.1 at a port the system chooses, starts the request threads,
// sets the session's panel addresses and fills its panel server slot.
[[nodiscard]] core::CommandResult<void> start_panel_server(const std::shared_ptr<OpenSession>& session);

// Empties the slot, closes the listener and every connection and joins the
// request threads, which waits for a panel command still running but never
// for a client; nothing when no server runs.
void stop_panel_server(OpenSession& session);

// The agent holding this token, comparing every stored token in full.
[[nodiscard]] std::optional<std::string> agent_for_token(const OpenSession& session, std::string_view token);

// Equal lengths and equal bytes, in time that does not depend on where
// they differ.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b);

// What one connection is answered with: the requests that arrive on the
// descriptor, which this takes over, are served in turn until it closes.
// Used by the fuzzing harness (over a socket pair).
struct PanelRoutes {
    std::shared_ptr<OpenSession> session;
    std::uint16_t port = 0;
    std::string view_token;
};
void serve_panel_connection(const PanelRoutes& routes, int fd);

// The content type a view file is served with, by its extension.
[[nodiscard]] std::string_view view_content_type(std::string_view file_name);

// A single byte range of a file of `size` bytes; nothing when the header
// is to be ignored and the whole file sent.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
};
[[nodiscard]] std::optional<ByteRange> parse_byte_range(std::string_view header, std::optional<std::uint64_t> size);

}  // namespace pellora::sessions
