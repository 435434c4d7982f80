#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pellora::platform {

class FsScope;

// The page's bulk way to read a file it may read through the fs plug-in: a
// same-origin fetch of app://localhost/__fs/read/<path>, answered as bytes
// instead of Base64 text. The path travels as the URL-safe Base64 of its
// UTF-8 text, so that no decoding of the address can change which file is
// meant.
inline constexpr std::string_view bulk_read_prefix = "/__fs/read/";

// The largest file the page takes in (media are at most 64 MiB).
inline constexpr std::uint64_t bulk_read_limit = 64ull * 1024 * 1024;

// The file path named by what follows the prefix; empty when it is not
// URL-safe Base64 of an absolute path.
[[nodiscard]] std::string decode_bulk_path(std::string_view encoded);

// Reads the file the request path names when the scope allows it and it is
// a regular file within the limit; the failure's text otherwise.
[[nodiscard]] std::expected<std::string, std::string> bulk_read(const FsScope& scope, std::string_view request_path,
                                                                std::uint64_t limit = bulk_read_limit);

}  // namespace pellora::platform
