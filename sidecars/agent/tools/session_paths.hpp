#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/files.hpp"

namespace pellora::agent {

// A path an agent named, made absolute against the session folder, and
// where it lies.
struct AgentPath {
    std::filesystem::path absolute;      // lexically normal
    std::filesystem::path beneath;       // relative to the session folder when inside it, else empty
};
[[nodiscard]] AgentPath resolve_agent_path(const std::filesystem::path& session_dir, const std::string& text);

// Reads a file. A path inside the session folder is opened beneath it, so a
// link can't lead out of it.
[[nodiscard]] core::IoResult<std::string> read_agent_file(const std::filesystem::path& session_dir, const AgentPath& path,
                                                          std::uint64_t max_bytes);

// Writes a file whole through a temporary file renamed over it, making its
// folders. A path inside the session folder is written beneath it
// (openat2 with RESOLVE_BENEATH at every step), so a link swapped in after
// the call was allowed can't make it write anywhere else.
[[nodiscard]] core::IoResult<void> write_agent_file(const std::filesystem::path& session_dir, const AgentPath& path,
                                                    std::string_view bytes);

}  // namespace pellora::agent
