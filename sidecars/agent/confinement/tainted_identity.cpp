#include "confinement/tainted_identity.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/control_file.hpp"

namespace fs = std::filesystem;

namespace pellora::agent {
namespace {

struct Ids {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

Ids nobody() {
    Ids ids;
    if (const passwd* entry = ::getpwnam("nobody")) {
        ids.uid = entry->pw_uid;
        ids.gid = entry->pw_gid;
    }
    return ids;
}

// A user namespace whose uid and gid 0 are nobody's: a child enters a new
// one and waits while this program writes its maps and keeps a handle on
// it; the namespace outlives the child through that handle.
std::expected<int, std::string> make_nobody_namespace() {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (::pipe2(go, O_CLOEXEC) != 0) {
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
        const Ids ids = nobody();
        const std::string proc = "/proc/" + std::to_string(child) + "/";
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

// The folder to mount with root's files as nobody's: the highest folder
// above the session folder that others can't pass (so nobody couldn't reach
// the session at all), else the session folder itself (whose own files may
// be root's alone).
std::string view_root_of(const fs::path& session_dir) {
    fs::path at = session_dir.root_path();
    for (const auto& part : session_dir.relative_path()) {
        at /= part;
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) return at.string();
    }
    return session_dir.string();
}

}  // namespace

std::expected<std::optional<TaintedIdentity>, std::string> tainted_identity(const fs::path& session_dir) {
    if (::geteuid() != 0) return std::optional<TaintedIdentity>();
    // Made and looked up once for the agent's life.
    static const std::expected<int, std::string> made = make_nobody_namespace();
    static const Ids ids = nobody();
    if (!made) return std::unexpected("nobody’s identity couldn’t be made: " + made.error());
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(session_dir, ec);
    if (ec) resolved = session_dir.lexically_normal();
    return std::optional<TaintedIdentity>(TaintedIdentity{*made, ids.uid, ids.gid, view_root_of(resolved)});
}

int enter_tainted_identity(const TaintedIdentity& identity) noexcept {
    // The view is the command's alone, and nothing mounted here reaches the
    // system's mount namespace.
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return errno;
    int tree = ::open_tree(AT_FDCWD, identity.view_root.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (tree >= 0) {
        mount_attr attr{};
        attr.attr_set = MOUNT_ATTR_IDMAP;
        attr.userns_fd = static_cast<std::uint64_t>(identity.user_namespace);
        if (::mount_setattr(tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr) == 0)
            (void)::move_mount(tree, "", AT_FDCWD, identity.view_root.c_str(), MOVE_MOUNT_F_EMPTY_PATH);
        ::close(tree);
    }
    // The pipe its output goes to is this program's (root's, mode 0600):
    // made nobody's, the command can open it again as /dev/stdout,
    // /dev/stderr or /dev/fd/N as before.
    if (::fchown(STDOUT_FILENO, identity.uid, identity.gid) != 0) return errno;
    if (::setgroups(0, nullptr) != 0) return errno;
    if (::setns(identity.user_namespace, CLONE_NEWUSER) != 0) return errno;
    if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return errno;
    // Root of that namespace keeps no capability, across the exec too (no
    // new privileges is set before it).
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return errno;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return errno;
    return 0;
}

}  // namespace pellora::agent
