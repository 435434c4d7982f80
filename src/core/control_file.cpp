// Alone in its file, with nothing else of core: the run's init, linked
// statically, compiles it in.
#include "core/control_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace pellora::core {

int write_existing_file(const char* path, std::string_view text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ssize_t put = ::write(fd, text.data(), text.size());
    int error = put < 0 ? errno : static_cast<std::size_t>(put) == text.size() ? 0 : EIO;
    ::close(fd);
    return error;
}

}  // namespace pellora::core
