#include "sessions/policy/linked_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace pellora::sessions {
namespace {

// Deeper than this a walk holds too many folders open at once to go on.
constexpr int deepest = 128;

// Readable to its owner root or its group root, and to nobody else: through
// the idmapped view, root's ids are the command's own.
bool only_root_reads(const struct statx& info) {
    if (info.stx_mode & S_IROTH) return false;
    return (info.stx_uid == 0 && (info.stx_mode & S_IRUSR)) || (info.stx_gid == 0 && (info.stx_mode & S_IRGRP));
}

struct Walk {
    std::size_t limit;
    std::size_t seen = 0;
    LinkedWalk found = LinkedWalk::None;

    // Names are looked at from their folder's descriptor, so a link swapped
    // in meanwhile leads nowhere else. Whatever can't be looked at counts as
    // unchecked, never as holding no link.
    void enter(int parent, const char* name, int depth) {
        int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd < 0 || depth > deepest ? nullptr : ::fdopendir(fd);
        if (!dir) {
            if (fd >= 0) ::close(fd);
            found = LinkedWalk::Unchecked;
            return;
        }
        while (found == LinkedWalk::None) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) found = LinkedWalk::Unchecked;
                break;
            }
            std::string_view entry_name = entry->d_name;
            if (entry_name == "." || entry_name == "..") continue;
            if (++seen > limit) {
                found = LinkedWalk::Unchecked;
                break;
            }
            if (entry->d_type == DT_DIR) {
                enter(::dirfd(dir), entry->d_name, depth + 1);
                continue;
            }
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
            struct statx info {};
            if (::statx(::dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                        STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID, &info) != 0) {
                if (errno != ENOENT) found = LinkedWalk::Unchecked;  // gone meanwhile: nothing to read
            } else if (S_ISDIR(info.stx_mode)) {
                enter(::dirfd(dir), entry->d_name, depth + 1);
            } else if (S_ISREG(info.stx_mode) && info.stx_nlink > 1 && only_root_reads(info)) {
                found = LinkedWalk::RootOnlyLink;
            }
        }
        ::closedir(dir);
    }
};

}  // namespace

bool has_other_names(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_nlink > 1;
}

LinkedWalk root_only_links_below(const std::filesystem::path& folder, std::size_t limit) {
    struct stat info {};
    // A walk of nothing reads nothing; of a file, only that file.
    if (::stat(folder.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? LinkedWalk::None : LinkedWalk::Unchecked;
    if (!S_ISDIR(info.st_mode)) return LinkedWalk::None;
    Walk walk{limit};
    walk.enter(AT_FDCWD, folder.c_str(), 0);
    return walk.found;
}

}  // namespace pellora::sessions
