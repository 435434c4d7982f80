#pragma once

#include <string_view>

namespace pellora::core {

// Writes the text in one write to a file that must already be there, such
// as a kernel's control file (a cgroup's, a user namespace's id map), which
// takes a value only whole: 0, or the system's error (EIO for a short write).
// It allocates nothing, so a child between fork and exec may call it.
[[nodiscard]] int write_existing_file(const char* path, std::string_view text);

}  // namespace pellora::core
