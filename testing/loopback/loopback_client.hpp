#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace pellora::testing {

// One raw TCP connection to a loopback server, as a client that may send
// slowly, read nothing, or behave, would hold it. Closed with the object.
class LoopbackClient {
public:
    // A small receive buffer makes a client that does not read fill the
    // server's side quickly.
    explicit LoopbackClient(std::uint16_t port, int receive_buffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LoopbackClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    LoopbackClient(LoopbackClient&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_closed(other.m_closed) {}

    bool connected() const { return m_fd >= 0; }

    // False once the server has closed the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // What arrives until it holds `wanted` (or, with nothing wanted, until
    // the server closes), at most `limit` long.
    std::string read_until(std::string_view wanted, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (wanted.empty() || got.find(wanted) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[65536];
            ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                m_closed = true;
                break;
            }
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Whether the server closes the connection within `limit`; whatever it
    // sends before is read and dropped.
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        read_until({}, limit);
        return m_closed;
    }

private:
    int m_fd = -1;
    bool m_closed = false;
};

}  // namespace pellora::testing
