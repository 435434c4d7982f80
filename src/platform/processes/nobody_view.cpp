/*
 * Finds out whether a session's folder can be shown to nobody through an idmapped mount, and makes
 * the user namespace such a mount needs. As root, nobody_view_possible picks the folder with
 * nobody_view_root, tries a real mount on it with the handle from make_nobody_namespace, and
 * remembers the answer under a lock. For other users it answers at once.
 */
#include "platform/processes/nobody_view.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "core/control_file.hpp"

namespace fs = std::filesystem;

namespace pellora::platform {

NobodyIds nobody_ids() {
    NobodyIds ids;
    if (const passwd* entry = ::getpwnam("nobody")) {
        ids.uid = entry->pw_uid;
        ids.gid = entry->pw_gid;
    }
    return ids;
}

// A child enters a new user namespace and waits while this program writes
// its maps and keeps a handle on it; the namespace outlives the child
// through that handle.
std::expected<int, std::string> make_nobody_namespace() {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (::pipe2(go, O_CLOEXEC) != 0) {
        // Saved first, since the closes may change errno.
        int error = errno;
        ::close(ready[0]);
        ::close(ready[1]);
        return std::unexpected(std::string(std::strerror(error)));
    }
    pid_t child = ::fork();
    if (child == 0) {
        // Its own copy of the writing end would keep the read below from ending.
        ::close(go[1]);
        char answer = ::unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
        [[maybe_unused]] auto put = ::write(ready[1], &answer, 1);
        // Blocks until the parent closes its writing end, so the child's /proc entries last until
        // the maps are written and the handle is open.
        [[maybe_unused]] auto got = ::read(go[0], &answer, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    std::string error;
    int handle = -1;
    char answer = 'n';
    if (child < 0) error = std::strerror(errno);
    else if (::read(ready[0], &answer, 1) != 1 || answer != 'y') error = "no user namespace could be made";
    else {
        const NobodyIds ids = nobody_ids();
        const std::string proc = "/proc/" + std::to_string(child) + "/";
        // With uid 65534 the line is "0 65534 1": one id, 0 inside, stands for 65534 outside.
        if (core::write_existing_file((proc + "uid_map").c_str(), "0 " + std::to_string(ids.uid) + " 1\n") != 0 ||
            core::write_existing_file((proc + "gid_map").c_str(), "0 " + std::to_string(ids.gid) + " 1\n") != 0)
            error = std::string("nobody's ids couldn't be mapped: ") + std::strerror(errno);
        else if ((handle = ::open((proc + "ns/user").c_str(), O_RDONLY | O_CLOEXEC)) < 0)
            error = std::strerror(errno);
    }
    ::close(ready[0]);
    ::close(go[1]);  // the child ends
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    if (!error.empty()) return std::unexpected(error);
    return handle;
}

fs::path nobody_view_root(const fs::path& session_dir) {
    fs::path at = session_dir.root_path();
    for (const auto& part : session_dir.relative_path()) {
        at /= part;
        struct stat info {};
        // For /root/a/s with /root at mode 0700 this answers /root, the first folder from the top
        // without execute permission for others. A folder that can't be examined is passed over.
        if (::stat(at.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) return at;
    }
    return session_dir;
}

namespace {

// The view's folder mounted, detached, with root's files shown as nobody's,
// then dropped: what a command's view does, short of showing it.
bool idmapped_mount_possible(const fs::path& folder) {
    auto made = make_nobody_namespace();
    if (!made) return false;
    // The clone is a detached copy of the mount, so the id mapping set below never touches the one
    // in use.
    int tree = ::open_tree(AT_FDCWD, folder.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_IDMAP;
    attr.userns_fd = static_cast<std::uint64_t>(*made);
    // The empty path means the tree itself; being recursive, the call fails if one mount below
    // can't be mapped.
    bool mounted = tree >= 0 && ::mount_setattr(tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr) == 0;
    if (tree >= 0) ::close(tree);
    ::close(*made);
    return mounted;
}

}  // namespace

bool nobody_view_possible(const fs::path& session_dir) {
    if (::geteuid() != 0) return true;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(session_dir, ec);
    if (ec) resolved = session_dir.lexically_normal();
    const fs::path root = nobody_view_root(resolved);
    static std::mutex lock;
    static std::map<fs::path, bool> found;
    std::lock_guard guard(lock);
    auto known = found.find(root);
    // Keyed by the view's folder, so sessions below the same closed folder share one try; a
    // failure is remembered too. The lock is held during the try, so no two threads make it at
    // once.
    if (known == found.end()) known = found.emplace(root, idmapped_mount_possible(root)).first;
    return known->second;
}

}  // namespace pellora::platform
