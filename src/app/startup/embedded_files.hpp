#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellora::app {

// One file of the built interface, stored as a complete Brotli stream.
struct EmbeddedFile {
    std::string_view path;  // begins with "/", e.g. "/assets/index-1a2b.js"
    const unsigned char* data;
    std::size_t size;
};

// The files sorted by path (byte order), so a lookup is a binary search over
// read-only data: nothing is built at start-up.
struct EmbeddedTable {
    std::span<const EmbeddedFile> files;
    // 'sha256-…' source expressions of every script file, ascending.
    std::span<const std::string_view> script_hashes;
};

// The table compiled into the executable from the interface's build output.
[[nodiscard]] EmbeddedTable embedded_ui();

struct ServedFile {
    std::string path;  // the table path that answered
    std::string bytes;
    std::string_view content_type;
};

// Answers one app:// request path: the query and fragment are dropped, an
// empty path means index.html, and a path naming no file falls back in turn
// to path + ".html", path + "/index.html" and finally "/index.html". A file
// whose stream fails to decode counts as missing. Nothing only when even the
// page is missing or broken.
[[nodiscard]] std::optional<ServedFile> serve_embedded(const EmbeddedTable& table, std::string_view request_path);

// The file's decompressed bytes, or nothing when the path is not in the
// table or its stream does not decode.
[[nodiscard]] std::optional<std::string> read_embedded(const EmbeddedTable& table, std::string_view path);

// The content type of a file, from its extension.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

}  // namespace pellora::app
