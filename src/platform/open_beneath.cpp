/*
 * Opens, reads and deletes files relative to an open folder, so that links and renamed paths can't
 * lead the work elsewhere. Reading goes through open_beneath, where the kernel checks the whole
 * path in one call, and then judges the open descriptor rather than the name. Deleting takes one
 * name at a time from a folder already held open, going down by pushing descriptors on a stack and
 * removing each folder once it lists as empty.
 */
#include "platform/open_beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/files.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace pellora::platform {

std::expected<int, std::error_code> open_beneath(int dir_fd, const std::filesystem::path& relative, int flags) {
    // Zeroed because openat2 rejects a nonzero mode unless the flags create a file.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return static_cast<int>(fd);
}

std::expected<BeneathFile, std::error_code> read_open_file(int fd, std::uint64_t cap) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    BeneathFile file;
    file.size = static_cast<std::uint64_t>(info.st_size);
    file.links = static_cast<std::uint64_t>(info.st_nlink);
    if (!S_ISREG(info.st_mode)) return file;
    file.kind = BeneathFile::Kind::Regular;
    // The size is still filled in, so a caller sees size > cap with no bytes and can tell this
    // from an empty file.
    if (file.size > cap) return file;
    // The extra byte reveals growth after fstat: with a cap of 100, a file that was 100 bytes and
    // is now 150 yields 101, so size ends up above the cap.
    auto bytes = core::read_descriptor(fd, cap + 1);
    if (!bytes) return std::unexpected(bytes.error());
    file.bytes = std::move(*bytes);
    // Some files, such as those in /proc, report size 0 yet have content; the bytes read then give
    // the size.
    file.size = std::max<std::uint64_t>(file.size, file.bytes.size());
    return file;
}

std::expected<BeneathFile, std::error_code> read_beneath(int dir_fd, const std::filesystem::path& relative,
                                                         std::uint64_t cap) {
    // O_NOCTTY keeps a terminal device at this path from becoming the process's controlling
    // terminal.
    auto fd = open_beneath(dir_fd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    auto file = read_open_file(*fd, cap);
    ::close(*fd);
    return file;
}

std::expected<int, std::error_code> open_folder_no_follow(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return fd;
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A folder being emptied: our descriptor of it and its name in its parent.
struct OpenFolder {
    int fd;
    std::string name;
};

// The first entry of the folder, without "." and "..", or an empty name.
std::expected<std::string, std::error_code> first_entry(int folder_fd) {
    // closedir closes the descriptor it was given, so the listing gets a duplicate and folder_fd
    // stays usable.
    int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0) return std::unexpected(last_error());
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        std::error_code error = last_error();
        ::close(listing_fd);
        return std::unexpected(error);
    }
    // The duplicate shares the read position with every earlier listing.
    ::rewinddir(listing);
    std::string found;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            // Copied here because the entry's memory belongs to the listing, which is closed
            // below.
            found = name;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

}  // namespace

// For a folder a holding b and a file f, the stack may grow to a, b; b lists empty and is removed
// through a's descriptor, then f is unlinked, then a is removed through dir_fd. Each round lists
// the top folder afresh, since the entry found last time is gone or has been emptied. On an error,
// what was already deleted stays deleted.
std::expected<void, std::error_code> remove_tree_at(int dir_fd, const std::string& name) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::expected<void, std::error_code>() : std::unexpected(last_error());
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
        return {};
    }
    // Walked with a stack of open folders rather than by recursion: the
    // depth is whatever an agent made it.
    std::vector<OpenFolder> open;
    auto close_all = [&] {
        for (const auto& folder : open) ::close(folder.fd);
    };
    // If the folder was swapped for a link since the check above, O_NOFOLLOW makes this open fail
    // instead of entering the target.
    int root = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) return std::unexpected(last_error());
    open.push_back({root, name});
    while (!open.empty()) {
        // This reference is valid only until the stack changes; both branches that push or pop go
        // straight to the next round.
        const OpenFolder& current = open.back();
        auto entry = first_entry(current.fd);
        if (!entry) {
            close_all();
            return std::unexpected(entry.error());
        }
        if (entry->empty()) {
            // A copy, because the name is still needed after the pop.
            OpenFolder done = open.back();
            open.pop_back();
            ::close(done.fd);
            int parent = open.empty() ? dir_fd : open.back().fd;
            // An entry added since the listing makes this fail as not empty, and the error is
            // returned.
            if (::unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                std::error_code error = last_error();
                close_all();
                return std::unexpected(error);
            }
            continue;
        }
        // If this check fails, perhaps because the entry has vanished, control falls to the unlink
        // below, which accepts a missing entry.
        if (::fstatat(current.fd, entry->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            int child = ::openat(current.fd, entry->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                std::error_code error = last_error();
                close_all();
                return std::unexpected(error);
            }
            open.push_back({child, std::move(*entry)});
            continue;
        }
        if (::unlinkat(current.fd, entry->c_str(), 0) != 0 && errno != ENOENT) {
            std::error_code error = last_error();
            close_all();
            return std::unexpected(error);
        }
    }
    return {};
}

}  // namespace pellora::platform
