/*
 * Turns a request path into a file's bytes, in steps whose order matters: strip the prefix, decode
 * the path, ask the scope, open, check the open descriptor, read. The scope judges the same
 * decoded string that is opened, and type and size come from the descriptor, so swapping the file
 * afterwards can't change what was checked.
 */
#include "platform/plugins/fs_bulk_read.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "platform/plugins/fs_scope.hpp"

namespace pellora::platform {

std::string decode_bulk_path(std::string_view encoded) {
    if (encoded.empty() || encoded.size() > 16 * 1024) return {};
    // Large enough, since four Base64 characters give at most three bytes.
    std::string path(encoded.size(), '\0');
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, a stray or trailing character makes the
    // decoding fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(path.data()), path.size(), encoded.data(), encoded.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return {};
    path.resize(length);
    // A zero byte would end the path early in open: the scope would judge "/a", zero, "b" while
    // "/a" was opened.
    if (!path.starts_with('/') || path.find('\0') != std::string::npos) return {};
    return path;
}

std::expected<std::string, std::string> bulk_read(const FsScope& scope, std::string_view request_path,
                                                  std::uint64_t limit) {
    if (!request_path.starts_with(bulk_read_prefix)) return std::unexpected("Not a file address.");
    std::string path = decode_bulk_path(request_path.substr(bulk_read_prefix.size()));
    if (path.empty()) return std::unexpected("Not a file address.");
    if (!scope.allows(path)) return std::unexpected(fmt::format("Reading {} is not allowed: choose the file again.", path));
    // Non-blocking, so that a pipe at the path can't make the open wait; a
    // regular file reads the same either way.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(fmt::format("Could not read {}: {}", path, std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
        ::close(fd);
        return std::unexpected(fmt::format("Could not read {}: not a file of at most {} bytes", path, limit));
    }
    // One byte over the limit tells a file that grew while it was read.
    auto read = core::read_descriptor(fd, limit + 1);
    ::close(fd);
    if (!read) return std::unexpected(fmt::format("Could not read {}: {}", path, read.error().message()));
    if (read->size() > limit) return std::unexpected(fmt::format("Could not read {}: it grew past {} bytes", path, limit));
    // read is an expected, so without the move its string would be copied.
    return std::move(*read);
}

}  // namespace pellora::platform
