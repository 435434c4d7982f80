/*
 * Reads, writes and removes single files in a site folder through one directory descriptor that
 * SiteFolder holds for its lifetime. Each operation takes a path relative to the site, opens its
 * parent folder beneath that descriptor and then works on the last name alone. Writes go to a
 * temporary file next to the target, which is renamed over it. The forms ending in if_unchanged
 * compare the SHA-256 of the current content first and return false, leaving the file alone, when
 * it differs. A write needs the parent folder to exist, so make_parents comes first for a file in
 * a new folder.
 */
#include "visibility/site_writes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/random.hpp"
#include "platform/open_beneath.hpp"
#include "visibility/folder_inspection.hpp"
#include "visibility/proposal_files.hpp"
#include "visibility/proposal_paths.hpp"

namespace fs = std::filesystem;

namespace pellora::visibility {
namespace {

// 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB. A file of exactly that size can still be
// read.
constexpr std::uint64_t site_file_cap = 64ull << 20;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Closes its descriptor on every way out of a scope; a negative one is left alone. Don't copy it,
// as both copies would close the same number.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// "css/site.css" gives "css", and "index.html" gives an empty string, which open_parent takes as
// the site folder itself.
std::string parent_of(const std::string& file) {
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

std::string name_of(const std::string& file) {
    auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// For index.html this is ".index.html.pellora-". replace builds its names from it and
// remove_temporaries recognises them by it, so the two must keep sharing this function.
std::string temporary_prefix(const std::string& name) { return "." + name + ".pellora-"; }

// "." + name + ".pellora-" and the 8 lower-case hexadecimal digits of
// random_hex(4): only write_replacing's own temporaries match.
bool is_temporary_of(std::string_view entry, const std::string& prefix) {
    // The exact length keeps other files with the same start out: ".index.html.pellora-notes" has
    // five characters after the prefix, not eight, and doesn't match.
    if (!entry.starts_with(prefix) || entry.size() != prefix.size() + 8) return false;
    return std::ranges::all_of(entry.substr(prefix.size()), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return std::unexpected(system_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

}  // namespace

// The descriptor stays on the folder opened here, even if the folder is renamed or its path later
// leads elsewhere.
std::expected<SiteFolder, std::string> SiteFolder::open(const fs::path& site) {
    auto fd = platform::open_folder_no_follow(site);
    if (!fd) return std::unexpected(fd.error().message());
    return SiteFolder(*fd);
}

// The source is set to -1 so that only the new owner closes the descriptor.
SiteFolder::SiteFolder(SiteFolder&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

SiteFolder::~SiteFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

// The caller owns the returned descriptor and must close it. For a file at the top it is a
// duplicate, so closing it leaves m_fd open.
std::expected<int, std::string> SiteFolder::open_parent(const std::string& file) const {
    std::string parent = parent_of(file);
    if (parent.empty()) {
        int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(system_text(errno));
        return fd;
    }
    auto fd = platform::open_beneath(m_fd, parent, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error().message());
    return *fd;
}

// Creates the missing folders above the file from the top down and returns those it made. For
// "a/b/c.html" with a already there, the result is just "a/b", so a caller can later remove what
// was added and nothing else.
std::expected<std::vector<std::string>, std::string> SiteFolder::make_parents(const std::string& file) const {
    std::vector<std::string> made;
    Fd current{::fcntl(m_fd, F_DUPFD_CLOEXEC, 0)};
    if (current.fd < 0) return std::unexpected(system_text(errno));
    std::string walked;
    std::string parent = parent_of(file);
    std::size_t start = 0;
    while (start < parent.size()) {
        std::size_t end = parent.find('/', start);
        if (end == std::string::npos) end = parent.size();
        std::string part = parent.substr(start, end - start);
        start = end + 1;
        walked += (walked.empty() ? "" : "/") + part;
        // EEXIST only says that the name is taken, perhaps by a plain file; opening it as a
        // directory in the next step settles that.
        if (::mkdirat(current.fd, part.c_str(), 0777) == 0) made.push_back(walked);
        else if (errno != EEXIST) return std::unexpected(system_text(errno));
        auto next = platform::open_beneath(current.fd, part, O_RDONLY | O_DIRECTORY);
        if (!next) {
            // Deepest first, because a folder can be removed only once it is empty.
            for (auto it = made.rbegin(); it != made.rend(); ++it) remove_empty_folder(*it);
            return std::unexpected(next.error().message());
        }
        ::close(current.fd);
        current.fd = *next;
    }
    return made;
}

// Looks at the entry itself, so a link counts as existing even if its target is gone. A parent
// that can't be opened gives false.
bool SiteFolder::exists(const std::string& file) const {
    auto parent = open_parent(file);
    if (!parent) return false;
    Fd fd{*parent};
    struct stat info {};
    return ::fstatat(fd.fd, name_of(file).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Keeps a missing file apart from a failure: the first is an empty optional, the second an error
// text. An empty file is a present, empty string.
std::expected<std::optional<std::string>, std::string> SiteFolder::read(const std::string& file) const {
    auto read = read_beneath(m_fd, file, site_file_cap);
    if (!read) {
        if (read.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return std::unexpected(read.error().message());
    }
    if (read->kind != BeneathFile::Kind::Regular) return std::unexpected(std::string("isn\u2019t a regular file"));
    // A cut-off read must never pass for the whole file (it may become a
    // kept original).
    if (read->size > site_file_cap) return std::unexpected(std::string("is larger than 64 MiB"));
    return std::move(read->bytes);
}

// True means replaced, false that the content no longer matched the digest, and an error that the
// write failed. In each case but the first the temporary is unlinked and the old file stays.
std::expected<bool, std::string> SiteFolder::replace(const std::string& file, std::string_view bytes,
                                                    std::optional<std::string_view> unchanged_sha256) const {
    auto parent = open_parent(file);
    if (!parent) return std::unexpected(parent.error());
    Fd dir{*parent};
    std::string name = name_of(file);
    // In the target's own folder, so the final rename stays within one directory and a reader sees
    // either the old content or the new, not a part of it.
    std::string temporary = temporary_prefix(name) + core::random_hex(4);
    Fd out{::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (out.fd < 0) return std::unexpected(system_text(errno));
    auto failed = [&](std::string text) -> std::expected<bool, std::string> {
        ::unlinkat(dir.fd, temporary.c_str(), 0);
        return std::unexpected(std::move(text));
    };
    if (auto written = write_all(out.fd, bytes); !written) return failed(written.error());
    struct stat info {};
    // An existing file's permission bits carry over to its replacement. A new file keeps 0666 less
    // the process's umask. Failing to set them doesn't stop the write.
    if (::fstatat(dir.fd, name.c_str(), &info, 0) == 0) (void)::fchmod(out.fd, info.st_mode & 07777);
    // The content must reach the disk before the rename; otherwise a crash could leave the final
    // name on a file with missing data.
    if (::fsync(out.fd) != 0) return failed(system_text(errno));
    // Checked after the write and the sync, so an edit made while those ran is noticed. A file
    // that has gone missing counts as changed too.
    if (unchanged_sha256 && !holds(file, *unchanged_sha256)) {
        ::unlinkat(dir.fd, temporary.c_str(), 0);
        return false;
    }
    if (::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) return failed(system_text(errno));
    return true;
}

std::expected<void, std::string> SiteFolder::write_replacing(const std::string& file, std::string_view bytes) const {
    auto replaced = replace(file, bytes, std::nullopt);
    if (!replaced) return std::unexpected(replaced.error());
    return {};
}

std::expected<bool, std::string> SiteFolder::replace_if_unchanged(const std::string& file, std::string_view bytes,
                                                                  std::string_view expected_sha256) const {
    return replace(file, bytes, expected_sha256);
}

// Removes the entry itself: for a link, the link and not its target. Without AT_REMOVEDIR a folder
// is an error.
std::expected<void, std::string> SiteFolder::remove_file(const std::string& file) const {
    auto parent = open_parent(file);
    if (!parent) return std::unexpected(parent.error());
    Fd dir{*parent};
    if (::unlinkat(dir.fd, name_of(file).c_str(), 0) != 0) return std::unexpected(system_text(errno));
    return {};
}

// False also covers a file that is missing or can't be read, since holds answers no for both.
std::expected<bool, std::string> SiteFolder::remove_if_unchanged(const std::string& file,
                                                                 std::string_view expected_sha256) const {
    if (!holds(file, expected_sha256)) return false;
    auto removed = remove_file(file);
    if (!removed) return std::unexpected(removed.error());
    return true;
}

// Needs a successful read of an existing file. Every doubt counts as a mismatch, so the callers
// leave the file alone. The digest must be in the form that sha256_hex returns.
bool SiteFolder::holds(const std::string& file, std::string_view sha256) const {
    auto now = read(file);
    return now && *now && sha256_hex(**now) == sha256;
}

void SiteFolder::remove_temporaries(const std::string& file) const {
    auto parent = open_parent(file);
    if (!parent) return;
    DIR* listing = ::fdopendir(*parent);  // owns the descriptor from here
    if (!listing) {
        ::close(*parent);
        return;
    }
    const std::string prefix = temporary_prefix(name_of(file));
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing))
        if (is_temporary_of(entry->d_name, prefix)) found.emplace_back(entry->d_name);
    // Names are gathered first and removed afterwards, because what readdir returns while entries
    // are being deleted isn't defined.
    for (const auto& name : found) {
        struct stat info {};
        // Only regular files are unlinked; a link or folder with a matching name stays.
        if (::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(::dirfd(listing), name.c_str(), 0);
    }
    ::closedir(listing);
}

// AT_REMOVEDIR refuses a folder that still has entries, so one that has since gained a file is
// kept. The failure is ignored on purpose, as this is only tidying up.
void SiteFolder::remove_empty_folder(const std::string& folder) const {
    auto parent = open_parent(folder);
    if (!parent) return;
    Fd dir{*parent};
    (void)::unlinkat(dir.fd, name_of(folder).c_str(), AT_REMOVEDIR);
}

bool same_path(const fs::path& a, const fs::path& b) {
    return same_optional_path(a, b);
}

}  // namespace pellora::visibility
