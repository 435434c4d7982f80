/*
 * Sends one JSON command to the panel on the loopback address as a hand-written HTTP/1.1 POST and
 * turns the reply into a PanelAnswer. The URL is checked first, then the call connects, writes the
 * request, reads until the peer closes, and picks the status and the JSON body out of the text. A
 * failure on the way ends the call with words in `failure`; a reply that arrived keeps its status
 * even when its body isn't JSON.
 */
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/bounded_json.hpp"
#include "sessions/panel/session_cli.hpp"
#include "sessions/terminals/terminal_reader.hpp"

namespace pellora::sessions {
namespace {

std::string system_text(int error) { return std::strerror(error); }

// Closes the descriptor on each return path of panel_post; -1 means there is none to close.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

PanelAnswer panel_post(std::string_view panel_url, std::string_view token, const nlohmann::json& body,
                       int read_seconds) {
    PanelAnswer answer;
    auto fail = [&](std::string text) {
        answer.failure = std::move(text);
        return answer;
    };
    if (!panel_url.starts_with("http://")) return fail("bad panel URL");
    std::string_view authority = panel_url.substr(7);
    authority = authority.substr(0, authority.find('/'));
    if (authority.size() <= 9 || !authority.starts_with("127.0.0.1:")) return fail("bad panel URL");
    std::string host(authority.substr(0, authority.rfind(':')));
    std::string port(authority.substr(authority.rfind(':') + 1));

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0 || !found)
        return fail("could not resolve to any addresses");
    Socket socket;
    int last_error = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        socket.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (socket.fd < 0) {
            last_error = errno;
            continue;
        }
        if (::connect(socket.fd, a->ai_addr, a->ai_addrlen) == 0) break;
        // Saved before close(), which may overwrite errno.
        last_error = errno;
        ::close(socket.fd);
        // Back to -1, so the destructor can't close the same number twice and the check after the
        // loop sees that no address answered.
        socket.fd = -1;
    }
    ::freeaddrinfo(found);
    if (socket.fd < 0) return fail(system_text(last_error));

    // Each limit covers a single recv or send, not the whole exchange. A read_seconds of 0 means
    // no read limit.
    timeval read_limit{read_seconds, 0}, write_limit{30, 0};
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);

    // Invalid UTF-8 becomes the replacement character; the default handler would throw.
    const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string request = "POST /api/panel HTTP/1.1\r\nHost: " + std::string(authority) +
                          "\r\nAuthorization: Bearer " + std::string(token) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                          "\r\nConnection: close\r\n\r\n" + payload;
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the
        // process. send may take part of the request, hence the loop.
        ssize_t n = ::send(socket.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno == EAGAIN ? "timed out" : system_text(errno));
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char chunk[16384];
    // The end of the reply is the peer closing, which the "Connection: close" header asks for.
    for (;;) {
        ssize_t n = ::recv(socket.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno == EAGAIN ? "timed out" : system_text(errno));
        if (n == 0) break;
        raw.append(chunk, static_cast<std::size_t>(n));
    }
    std::string text = decode_utf8_lossy(raw);
    auto split = text.find("\r\n\r\n");
    if (split == std::string::npos) return fail("bad response");
    std::string_view head(text.data(), split);
    // The status is the second word of the status line.
    std::size_t word_start = head.find_first_not_of(" \t\r\n");
    std::size_t word_end = word_start == std::string_view::npos ? word_start : head.find_first_of(" \t\r\n", word_start);
    std::size_t second = word_end == std::string_view::npos ? word_end : head.find_first_not_of(" \t\r\n", word_end);
    if (second != std::string_view::npos) {
        std::string_view word = head.substr(second, head.find_first_of(" \t\r\n", second) - second);
        unsigned value = 0;
        // Five digits at most keep the value from wrapping: "200" is taken, "70000" fails the
        // range check below.
        bool digits = !word.empty() && word.size() <= 5;
        for (char c : word) {
            if (c < '0' || c > '9') digits = false;
            else value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (digits && value <= 65535) answer.status = static_cast<std::uint16_t>(value);
    }
    answer.body = core::parse_bounded_json_or_discarded(text.substr(split + 4));
    if (answer.body.is_discarded()) answer.body = nullptr;
    return answer;
}

}  // namespace pellora::sessions
