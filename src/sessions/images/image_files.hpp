#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellora::sessions {

// Writes a made image into the session's work/images as "<base>-<n>.<ext>"
// (n is the position plus one), or "<base>-<n>-<4 hex digits>.<ext>" while
// that name is taken in any form, a dangling link included. The file is
// always a new one: nothing that lies at a name is written through, and a
// work/images that is a link is refused. Answers the path relative to the
// session folder ("work/images/…") or the text of what went wrong.
[[nodiscard]] std::expected<std::string, std::string> write_image_file(const std::filesystem::path& session_folder,
                                                                        std::string_view base, std::size_t position,
                                                                        std::string_view extension,
                                                                        std::string_view bytes);

}  // namespace pellora::sessions
