#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sessions/session_paths.hpp"

namespace pellora::sessions {

// An open descriptor, closed with the last copy of its holder.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
};

// A session file that may be served or handed over as a view: a regular file
// inside the session's views/ or work/ (a folder stands for its index.html),
// with no hidden, empty or back-slashed part on the way, found and opened in
// one step beneath that folder (a views/ or work/ that is itself a link
// serves nothing). It holds the file open, so what was checked is what is read.
struct ViewFile {
    std::filesystem::path path;  // canonical, as the file was found
    dev_t device = 0;
    ino_t inode = 0;
    std::shared_ptr<const Descriptor> opened;
};
[[nodiscard]] std::optional<ViewFile> find_view_file(const std::filesystem::path& session_folder,
                                                     std::string_view relative);
[[nodiscard]] std::optional<std::filesystem::path> resolve_view_file(const std::filesystem::path& session_folder,
                                                                     std::string_view relative);

// A descriptor of its own (the caller closes it) for reading a found view
// file: the file that was checked, whatever has been put at its name since.
struct OpenedViewFile {
    int fd = -1;
    std::optional<std::uint64_t> size;
};
[[nodiscard]] std::optional<OpenedViewFile> open_view_file(const ViewFile& file);

// The path as a JSON text, or "path contains invalid UTF-8 characters".
[[nodiscard]] std::expected<nlohmann::json, std::string> path_to_json_string(const std::filesystem::path& path);

}  // namespace pellora::sessions
