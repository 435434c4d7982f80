#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sessions/panel/named_files.hpp"

namespace pellora::cli {

// The types a medium may have, told by the file's first bytes.
[[nodiscard]] std::optional<std::string> sniff_media_type(std::string_view bytes);

struct CheckedMedia {
    std::string bytes;
    std::string mime_type;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::string name;    // the file's name
};

inline constexpr std::size_t max_media_bytes = 64ull * 1024 * 1024;

// Reads a regular file of 1 byte to 64 MiB whose leading bytes are one of
// the accepted types, opened once (in a session's folder without following
// links); the message names what is wrong otherwise.
[[nodiscard]] std::expected<CheckedMedia, std::string> check_media_file(const sessions::NamedFilePlace& place,
                                                                        const std::filesystem::path& given);

}  // namespace pellora::cli
