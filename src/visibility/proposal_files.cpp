/*
 * Opens one file beneath a folder descriptor and reports its kind, its size and, for a regular
 * file within the cap, its bytes. Everything after the open goes through that descriptor, so the
 * file measured is the file read.
 */
#include "visibility/proposal_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.hpp"
#include "platform/open_beneath.hpp"

namespace pellora::visibility {

std::expected<BeneathFile, std::error_code> read_beneath(int dir_fd, const std::filesystem::path& relative,
                                                         std::uint64_t cap) {
    // Non-blocking: a FIFO planted there can't make the open wait.
    auto fd = platform::open_beneath(dir_fd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{*fd};
    struct stat info {};
    if (::fstat(*fd, &info) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    BeneathFile file;
    file.size = static_cast<std::uint64_t>(info.st_size);
    if (!S_ISREG(info.st_mode)) return file;
    file.kind = BeneathFile::Kind::Regular;
    if (file.size > cap) return file;
    // Asking for one byte past the cap exposes a file that grew after fstat: with a cap of 100,
    // 101 bytes read raise the size to 101, which a caller can tell from a fit.
    auto bytes = core::read_descriptor(*fd, cap + 1);
    if (!bytes) return std::unexpected(bytes.error());
    file.bytes = std::move(*bytes);
    file.size = std::max<std::uint64_t>(file.size, file.bytes.size());
    return file;
}

}  // namespace pellora::visibility
