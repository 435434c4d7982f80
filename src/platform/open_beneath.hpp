#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace pellora::platform {

// Opens `relative` beneath the folder `dir_fd` names, refusing any symbolic
// link along the way or at the end and any step out of the folder (openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): what a checked path names
// can't be swapped for a link between the check and the open. `flags` are
// openat flags; O_CLOEXEC is always added. A link gives ELOOP, a step out
// EXDEV; kernels without openat2 give ENOSYS.
[[nodiscard]] std::expected<int, std::error_code> open_beneath(int dir_fd, const std::filesystem::path& relative,
                                                               int flags);

// A file read through a descriptor: what it is, and its bytes when it is a
// regular file no larger than the cap asked for.
struct BeneathFile {
    enum class Kind { Regular, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;  // the larger of fstat's size and what was read
    std::uint64_t links = 1; // its names in the file system (fstat's st_nlink)
    std::string bytes;       // at most cap + 1 bytes
};

// Reads the open file `fd`: a file that isn't regular, or is larger than
// `cap`, is answered without reading it. The descriptor stays open.
[[nodiscard]] std::expected<BeneathFile, std::error_code> read_open_file(int fd, std::uint64_t cap);

// Opens and reads `relative` beneath `dir_fd` as open_beneath does (a link
// anywhere on the way gives ELOOP), non-blocking so that a FIFO planted there
// can't make the open wait.
[[nodiscard]] std::expected<BeneathFile, std::error_code> read_beneath(int dir_fd, const std::filesystem::path& relative,
                                                                       std::uint64_t cap);

// A folder itself, without following a link at its last part, for use as
// the base of open_beneath.
[[nodiscard]] std::expected<int, std::error_code> open_folder_no_follow(const std::filesystem::path& folder);

// Removes the entry `name` of the folder `dir_fd` names, with everything in
// it when it is a folder, never following a link: a link inside is removed
// itself, never what it points to. Deep folders cost no stack. A missing
// entry is no error.
[[nodiscard]] std::expected<void, std::error_code> remove_tree_at(int dir_fd, const std::string& name);

}  // namespace pellora::platform
