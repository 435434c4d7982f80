/*
 * Turns a path given as text into one placed inside or outside the session folder, and reads or
 * replaces the file it names. resolve_agent_path works on the text alone; links are met only when
 * open_beneath has the kernel resolve the path below an anchor folder. That anchor is the session
 * folder for paths inside it and "/" for the others. Writes go to a temporary file that is then
 * renamed, so a reader of the name finds the old content or the new, not a part.
 */
#include "tools/session_paths.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/random.hpp"

namespace pellora::agent {

namespace {

using core::IoError;

// Must be called before anything else that can change errno.
IoError last_error() { return IoError(errno, std::generic_category()); }

struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        // Swapping leaves the old descriptor with `other`, whose destructor closes it.
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens `relative` beneath the folder `root`: no "..", absolute link or
// magic link may lead out of it.
core::IoResult<Fd> open_beneath(int root, const std::filesystem::path& relative, int flags, mode_t mode = 0) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL when a mode is given without a flag that creates a file.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string text = relative.empty() ? "." : relative.string();
    for (;;) {
        long fd = ::syscall(SYS_openat2, root, text.c_str(), &how, sizeof how);
        if (fd >= 0) return Fd(static_cast<int>(fd));
        // EAGAIN comes when a rename or mount elsewhere kept the kernel from proving that a ".."
        // stayed beneath the root; trying again is the expected answer.
        if (errno != EINTR && errno != EAGAIN) return std::unexpected(last_error());
    }
}

// The folder to resolve from and the path below it.
struct Anchor {
    std::filesystem::path root;
    std::filesystem::path relative;
};

Anchor anchor_of(const std::filesystem::path& session_dir, const AgentPath& path) {
    if (!path.beneath.empty()) return {session_dir, path.beneath};
    return {"/", path.absolute.relative_path()};
}

}  // namespace

AgentPath resolve_agent_path(const std::filesystem::path& session_dir, const std::string& text) {
    std::filesystem::path given(text);
    std::filesystem::path absolute = (given.is_absolute() ? given : session_dir / given).lexically_normal();
    AgentPath out{absolute, {}};
    auto relative = absolute.lexically_relative(session_dir.lexically_normal());
    // Only a whole first part of ".." counts as outside, so "..notes/a" is still beneath. With the
    // session folder /s/work, "a/../b" gives "b", while "../x" leaves `beneath` empty and is
    // reached as /s/x. The session folder itself also leaves it empty.
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") out.beneath = relative;
    return out;
}

core::IoResult<std::string> read_agent_file(const std::filesystem::path& session_dir, const AgentPath& path,
                                            std::uint64_t max_bytes) {
    Anchor anchor = anchor_of(session_dir, path);
    Fd root(::open(anchor.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return std::unexpected(last_error());
    // Non-blocking, so a FIFO planted there can't make the read wait.
    auto file = open_beneath(root.fd, anchor.relative, O_RDONLY | O_NONBLOCK);
    if (!file) return std::unexpected(file.error());
    struct stat info {};
    // The checks are made on the open descriptor, so the file checked is the one read, even if the
    // name is given to another meanwhile.
    if (::fstat(file->fd, &info) != 0) return std::unexpected(last_error());
    if (S_ISDIR(info.st_mode)) return std::unexpected(IoError(EISDIR, std::generic_category()));
    if (!S_ISREG(info.st_mode)) return std::unexpected(IoError(EINVAL, std::generic_category()));
    return core::read_descriptor(file->fd, max_bytes);
}

core::IoResult<void> write_agent_file(const std::filesystem::path& session_dir, const AgentPath& path, std::string_view bytes) {
    Anchor anchor = anchor_of(session_dir, path);
    // A path with a trailing slash, such as "docs/", has no file name and is refused before any
    // folder is made.
    if (anchor.relative.empty() || !anchor.relative.has_filename()) return std::unexpected(IoError(EISDIR, std::generic_category()));
    Fd root(::open(anchor.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return std::unexpected(last_error());

    // Make the folders one by one, each step resolved beneath the root.
    std::filesystem::path folder;
    // For "a/b/c.txt" this makes "a" in the root, then "b" in "a". An existing name is accepted
    // here; if it isn't a folder, the next open fails through O_DIRECTORY. Folders made stay even
    // when a later step fails.
    for (const auto& part : anchor.relative.parent_path()) {
        auto parent = open_beneath(root.fd, folder, O_PATH | O_DIRECTORY);
        if (!parent) return std::unexpected(parent.error());
        if (::mkdirat(parent->fd, part.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
        folder /= part;
    }
    auto parent = open_beneath(root.fd, folder, O_PATH | O_DIRECTORY);
    if (!parent) return std::unexpected(parent.error());
    // O_PATH descriptors can't be written through; the folder itself is
    // what later steps are relative to, so that is enough.
    std::string name = anchor.relative.filename().string();
    // The temporary file lies in the target's own folder because a rename can't cross file
    // systems.
    std::string temp = "." + name + ".tmp-" + core::random_hex(4);
    int file = ::openat(parent->fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) return std::unexpected(last_error());
    Fd guard(file);
    struct stat old {};
    // A replaced file's mode is carried over, and fchmod ignores the umask. A link's mode isn't
    // taken, and the rename replaces the link itself, not the file it leads to.
    if (::fstatat(parent->fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        ::fchmod(file, old.st_mode & 07777);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(file, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The error is kept first, as removing the temporary file may change errno.
            IoError error = last_error();
            ::unlinkat(parent->fd, temp.c_str(), 0);
            return std::unexpected(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that a crash doesn't leave the name on a file
    // whose content never reached the disk.
    if (::fsync(file) != 0 || ::renameat(parent->fd, temp.c_str(), parent->fd, name.c_str()) != 0) {
        IoError error = last_error();
        ::unlinkat(parent->fd, temp.c_str(), 0);
        return std::unexpected(error);
    }
    return {};
}

}  // namespace pellora::agent
