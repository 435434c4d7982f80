/*
 * Compares an archive's files with a project's shared folder and writes them into it one at a
 * time. The comparison walks each path by name, changes nothing and stops at the first path that
 * cannot be written. The write does not rely on that result: it checks every level again through
 * open folder descriptors, because the folder may have changed in between.
 */
#include "skills/shared_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "skills/skill_folder.hpp"

namespace fs = std::filesystem;

namespace pellora::skills {
namespace {

// Splits at every slash and keeps empty parts: "a//b" gives "a", "" and "b". Even an empty path
// gives one part, so parts.back() in write_shared_file is always valid.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        parts.emplace_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// Reads errno, so it must be called before anything else that could overwrite the failed call's
// value.
std::string system_text() { return std::error_code(errno, std::system_category()).message(); }

// Closes a descriptor when the walk moves on or ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    // Swaps rather than closes: after folder = std::move(next), the parent's descriptor sits in
    // next and is closed when that goes out of scope at the end of the loop pass.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

// One write may take only part of the bytes, so the loop drops what was taken and goes on; a call
// interrupted by a signal is repeated.
std::expected<void, std::string> write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Flushed before the caller renames the file into place, so that a failure to reach the disk
    // is reported while the old target still stands.
    if (::fsync(fd) != 0) return std::unexpected(system_text());
    return {};
}

}  // namespace

std::expected<SharedStatuses, std::string> compare_shared_files(const fs::path& shared_dir,
                                                                const std::map<std::string, std::string>& shared) {
    SharedStatuses statuses;
    for (const auto& [path, bytes] : shared) {
        auto parts = components(path);
        fs::path at = shared_dir;
        std::string walked;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            at /= parts[i];
            walked += (i ? "/" : "") + parts[i];
            struct stat info {};
            // The first level that cannot be looked up ends the walk. When it is missing, nothing
            // below it exists either, and the file comes out as New.
            if (::lstat(at.c_str(), &info) != 0) break;
            if (S_ISLNK(info.st_mode))
                return std::unexpected(fmt::format("shared/{} is a link; nothing is written through a link", walked));
            bool last = i + 1 == parts.size();
            if (last && !S_ISREG(info.st_mode))
                return std::unexpected(
                    fmt::format("shared/{} is a folder or a special file where the zip has a file", path));
            if (!last && !S_ISDIR(info.st_mode))
                return std::unexpected(fmt::format("shared/{} is a file where the zip has a folder", walked));
        }
        auto fd = open_regular_file(shared_dir / path);
        if (!fd) {
            statuses[path] = SharedStatus::New;
            continue;
        }
        // Reads one byte past the archive's size, enough to tell a longer file apart without
        // reading it whole: for 10 archive bytes the limit is 11. A failed read counts as
        // Replaces.
        auto now = core::read_descriptor(*fd, bytes.size() + 1);
        ::close(*fd);
        statuses[path] = now && *now == bytes ? SharedStatus::Same : SharedStatus::Replaces;
    }
    return statuses;
}

std::expected<void, std::string> write_shared_file(const fs::path& shared_dir, std::string_view path,
                                                   std::string_view bytes) {
    auto parts = components(path);
    // The shared folder itself must already exist; only the levels below it are made here.
    Descriptor folder(::open(shared_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::unexpected(fmt::format("the shared folder couldn’t be opened ({})", system_text()));
    std::string walked;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& name = parts[i];
        walked += (i ? "/" : "") + name;
        // An existing entry is accepted for now; the checks that follow decide whether it is a
        // folder that may be entered.
        if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(fmt::format("shared/{} couldn’t be made ({})", walked, system_text()));
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode))
            return std::unexpected(fmt::format("shared/{} is a link", walked));
        // O_NOFOLLOW again: the folder checked above may be swapped for a
        // link before it is opened.
        Descriptor next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ELOOP) return std::unexpected(fmt::format("shared/{} is a link", walked));
            return std::unexpected(fmt::format("shared/{} couldn’t be opened ({})", walked, system_text()));
        }
        folder = std::move(next);
    }
    const std::string& name = parts.back();
    struct stat info {};
    // A missing target passes, since the rename will create it.
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("shared/{} is not a regular file", path));
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system and swaps the content in one step.
    std::string temp =
        fmt::format(".{}.{}.pellora-import", core::is_valid_utf8(name) ? name : "file", core::random_hex(4));
    // O_EXCL makes the open fail if the temporary name is already taken, rather than write into an
    // existing file.
    int fd = ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(system_text());
    auto written = write_whole(fd, bytes);
    // A failed close counts as a failed write, but does not replace an earlier error.
    if (::close(fd) != 0 && written) written = std::unexpected(system_text());
    if (written && ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0)
        written = std::unexpected(system_text());
    // On failure only the temporary file is removed; the previous target keeps its content.
    if (!written) ::unlinkat(folder.get(), temp.c_str(), 0);
    return written;
}

}  // namespace pellora::skills
