#pragma once

#include <filesystem>
#include <string_view>

#include "core/files.hpp"

namespace pellora::core {

// A file the program can't use is never dropped without a trace: before
// anything replaces it, what it held is kept beside it as
// <name>.invalid-<ms>, the time it was kept in milliseconds since 1970.
// When a copy of that name is already there (two in one millisecond), the
// next free millisecond is taken, so one kept copy never replaces another.

// Writes the bytes the file held to its kept name, whole (a temporary file and
// a rename); answers that name.
[[nodiscard]] IoResult<std::filesystem::path> keep_damaged_bytes(const std::filesystem::path& file, std::string_view bytes);

// Renames the file itself to its kept name; answers that name.
[[nodiscard]] IoResult<std::filesystem::path> set_damaged_file_aside(const std::filesystem::path& file);

}  // namespace pellora::core
