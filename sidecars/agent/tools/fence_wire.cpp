/*
 * Moves bytes and open descriptors over sockets, and packs numbers and texts into those bytes.
 * Writer and Reader mirror each other: a number is four raw bytes in the machine's own order, and
 * a text is its length as such a number followed by its bytes. Nothing in the bytes names a field,
 * so both ends must agree on the order. The transfer functions retry when a signal interrupts them
 * and report other failures to the caller.
 */
#include "tools/fence_wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellora::agent::fence_wire {
namespace {

constexpr std::size_t most_fds = 8;

}  // namespace

bool send_with_fds(int socket, std::string_view bytes, std::span<const int> fds) {
    // Empty bytes are refused because a stream socket carries descriptors only beside at least one
    // byte of data.
    if (fds.size() > most_fds || bytes.empty()) return false;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * most_fds)] = {};
    iovec data{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent;
    while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent < 0) return false;
    // The descriptors went with the first part, so the rest of a short send follows as plain
    // bytes.
    return static_cast<std::size_t>(sent) == bytes.size() || write_all(socket, bytes.substr(static_cast<std::size_t>(sent)));
}

ssize_t receive_with_fds(int socket, void* into, std::size_t size, std::vector<int>& fds, pid_t* sender) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * most_fds) + CMSG_SPACE(sizeof(ucred))] = {};
    iovec data{into, size};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got < 0) return got;
    // The pid stays -1 unless the kernel attached credentials, which it does only where the socket
    // has SO_PASSCRED set.
    if (sender) *sender = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET) continue;
        if (header->cmsg_type == SCM_RIGHTS) {
            // The header's own length is taken off first: with a 16-byte header, a cmsg_len of 32
            // means (32 - 16) / 4 = 4 descriptors.
            std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                fds.push_back(fd);
            }
        } else if (header->cmsg_type == SCM_CREDENTIALS && sender) {
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            *sender = credentials.pid;
        }
    }
    // Descriptors cut off for want of room would leak into nothing; a
    // message that lost some is no message.
    if (message.msg_flags & MSG_CTRUNC) {
        // This closes everything in `fds`, including descriptors the caller had in it before the
        // call.
        for (int fd : fds) ::close(fd);
        fds.clear();
        errno = EMSGSIZE;
        return -1;
    }
    return got;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Pipes and files refuse send with ENOTSOCK and are written plainly instead; MSG_NOSIGNAL
        // has no effect on that path, so a broken pipe there can raise SIGPIPE.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_exact(int fd, void* into, std::size_t size) {
    auto* at = static_cast<char*>(into);
    while (size > 0) {
        ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        // End of file before `size` bytes counts as failure, and the bytes read so far stay in
        // `into`.
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Writer& Writer::number(std::uint32_t value) {
    m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
}

Writer& Writer::text(std::string_view value) {
    number(static_cast<std::uint32_t>(value.size()));
    m_bytes.append(value);
    return *this;
}

std::optional<std::uint32_t> Reader::number() {
    std::uint32_t value;
    if (m_rest.size() < sizeof value) return std::nullopt;
    std::memcpy(&value, m_rest.data(), sizeof value);
    m_rest.remove_prefix(sizeof value);
    return value;
}

std::optional<std::string> Reader::text() {
    auto size = number();
    // The length is checked against what is left before anything is copied. On failure the length
    // itself may already be consumed, so reading can't be resumed at the same text.
    if (!size || *size > m_rest.size()) return std::nullopt;
    std::string value(m_rest.substr(0, *size));
    m_rest.remove_prefix(*size);
    return value;
}

}  // namespace pellora::agent::fence_wire
