/*
 * Stores the bytes of one image as a new file in the session's work/images. The folder is opened
 * once, and the later name checks, creation and removal go through that descriptor, so they stay
 * in the same folder even if its path is changed meanwhile. Names are tried until one can be
 * created, then the bytes are written and the file closed. If writing or closing fails, the file
 * is removed and the system's error text returned.
 */
#include "sessions/images/image_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/random.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions {
namespace {

// A name that gives up after this many taken candidates, so a folder full of
// planted names can't keep a job thread busy for ever.
constexpr int max_candidates = 64;

// Closes its descriptor on every way out of the scope; -1 means there is nothing to close.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string system_text(int error) { return std::strerror(error); }

// Errors other than ENOENT also count as taken, so a name is tried only when it is known to be
// absent.
bool name_taken(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace

std::expected<std::string, std::string> write_image_file(const fs::path& session_folder, std::string_view base,
                                                          std::size_t position, std::string_view extension,
                                                          std::string_view bytes) {
    const fs::path images = session_folder / "work" / "images";
    std::error_code ignored;
    // The error is ignored here because the open below fails if the folder could not be made.
    fs::create_directories(images, ignored);
    Descriptor folder{::open(images.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folder.fd < 0) {
        // O_NOFOLLOW answers ELOOP for a link, or ENOTDIR when it leads to a file.
        struct stat info {};
        if (::lstat(images.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return std::unexpected(std::string("work/images is a symbolic link"));
        return std::unexpected(system_text(errno));
    }

    std::string name = fmt::format("{}-{}.{}", base, position + 1, extension);
    Descriptor file;
    for (int tries = 0;; ++tries) {
        if (!name_taken(folder.fd, name)) {
            file.fd = ::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (file.fd >= 0) break;
            // EEXIST means the name was taken between the check and the creation; go on to the
            // next candidate.
            if (errno != EEXIST) return std::unexpected(system_text(errno));
        }
        // The plain name is the first of the 64 candidates, so at most 63 random ones follow:
        // "cat-1.png", then names like "cat-1-9f3a.png".
        if (tries + 1 >= max_candidates) return std::unexpected(system_text(EEXIST));
        name = fmt::format("{}-{}-{}.{}", base, position + 1, core::random_hex(2), extension);
    }

    // write may take just a part: of 10000 bytes with 4096 written, 5904 remain for the next
    // round.
    for (std::string_view rest = bytes; !rest.empty();) {
        ssize_t n = ::write(file.fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept aside, since unlinkat may overwrite errno.
            const int error = errno;
            // A half-written image is no image: take it away again.
            ::unlinkat(folder.fd, name.c_str(), 0);
            return std::unexpected(system_text(error));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed by hand because some file systems report a failed write only at close.
    if (::close(file.fd) != 0) {
        const int error = errno;
        // Keeps the destructor from closing the number a second time, when it may already belong
        // to another file.
        file.fd = -1;
        ::unlinkat(folder.fd, name.c_str(), 0);
        return std::unexpected(system_text(error));
    }
    file.fd = -1;
    return "work/images/" + name;
}

}  // namespace pellora::sessions
