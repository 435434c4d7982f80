/*
 * Opens a TCP socket that only this machine can reach, and reads back the port the system gave it:
 * port zero goes into the bind, so bound_port is how a caller learns the real one.
 */
#include "platform/http/loopback_listener.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellora::platform {

std::expected<int, std::error_code> bind_loopback_listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // Taken before the close, which could overwrite the errno left by bind or listen.
        std::error_code error(errno, std::system_category());
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

std::optional<std::uint16_t> bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // getsockname answers for other address families too, whose bytes must not be read as an IPv4
    // port.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return std::nullopt;
    return ntohs(address.sin_port);
}

}  // namespace pellora::platform
