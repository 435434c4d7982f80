#include "app/loopback_signin.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/app_handle.hpp"
#include "platform/loopback_listener.hpp"

namespace pellora::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr const char* page_security_policy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";
// The longest a single poll may last, and so roughly how late an idle server notices its stop
// flag.
constexpr auto wait_step = std::chrono::milliseconds(200);

struct Registered {
    std::uint16_t port;
    // Shared with the serving thread, so the flag stays valid whichever of the two lets go first.
    std::shared_ptr<std::atomic<bool>> stop;
};

std::mutex current_loopback_listener_lock;
std::optional<Registered> current_loopback_listener;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) { reset(); }
    void reset() {
        // A Beast parser reads one message only, so each request needs a new one. The buffer is
        // kept, since it may already hold the start of the next request.
        parser.emplace();
        parser->header_limit(16 * 1024);
        parser->body_limit(64 * 1024);
    }
    tcp::socket socket;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
};

class LoopbackServer {
public:
    LoopbackServer(int fd, std::string state, std::uint16_t port, std::shared_ptr<platform::AppHandle> app)
        : m_acceptor(m_io), m_state(std::move(state)), m_port(port), m_app(std::move(app)) {
        // From here the acceptor owns the descriptor and closes it when it is destroyed.
        m_acceptor.assign(tcp::v4(), fd);
        // accept_all relies on this: it accepts until the call would block.
        m_acceptor.non_blocking(true);
    }

    // The listener's whole life: requests until the deadline, a stop or an
    // I/O error of the server; then every socket is closed.
    void serve(const std::atomic<bool>& stop, std::chrono::milliseconds lifetime) {
        auto deadline = std::chrono::steady_clock::now() + lifetime;
        if (stop.load()) return;
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return;
            // The cast drops fractions of a millisecond, so one is added to keep the last wait
            // from becoming a zero-length poll that spins. With 50.7 ms left the wait is 51 ms;
            // with 5 s left it is 200 ms.
            auto wait = std::min<std::chrono::milliseconds>(
                wait_step, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                               std::chrono::milliseconds(1));
            if (!wait_once(wait)) return;
            if (stop.load()) return;
        }
    }

private:
    bool wait_once(std::chrono::milliseconds wait) {
        std::vector<pollfd> fds;
        fds.push_back({m_acceptor.native_handle(), POLLIN, 0});
        for (auto& connection : m_connections) fds.push_back({connection->socket.native_handle(), POLLIN, 0});
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        // A signal that interrupts poll is no failure; the caller checks the deadline and flag and
        // polls again.
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return true;
        // Connections first: their indexes match fds until one is dropped.
        std::vector<std::size_t> finished;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            if (!read_requests(*m_connections[i - 1])) finished.push_back(i - 1);
        }
        // Indexes were collected in rising order and are erased from the back. With 0 and 2
        // finished, erasing 2 first leaves index 0 correct.
        for (auto it = finished.rbegin(); it != finished.rend(); ++it)
            m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(*it));
        if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
        if (fds[0].revents & POLLIN) return accept_all();
        return true;
    }

    bool accept_all() {
        for (;;) {
            beast::error_code error;
            tcp::socket socket = m_acceptor.accept(error);
            if (error == asio::error::would_block || error == asio::error::try_again) return true;
            // The client left before it was accepted, which says nothing about the listener.
            if (error == asio::error::connection_aborted) continue;
            if (error) return false;
            socket.non_blocking(true, error);
            // Only this socket is dropped; the listener goes on.
            if (error) continue;
            m_connections.push_back(std::make_unique<Connection>(std::move(socket)));
        }
    }

    // Reads what has arrived; answers every complete request. False when
    // the connection is over.
    bool read_requests(Connection& connection) {
        for (;;) {
            beast::error_code error;
            // When data runs out midway, the parser and buffer keep what has arrived, and the next
            // call continues from there. The loop must run until the read would block, because a
            // request already in the buffer would not wake poll.
            http::read(connection.socket, connection.buffer, *connection.parser, error);
            if (error == asio::error::would_block || error == asio::error::try_again) return true;
            if (error) return false;
            Request request = connection.parser->release();
            bool keep = request.keep_alive();
            if (!answer(connection, request)) return false;
            if (!keep) return false;
            connection.reset();
        }
    }

    bool answer(Connection& connection, const Request& request) {
        auto host = request.find(http::field::host);
        // The Host header must match exactly, port included; `localhost` with the same port is
        // answered 421.
        std::string expected_host = "127.0.0.1:" + std::to_string(m_port);
        if (host == request.end() || host->value() != expected_host)
            return send(connection, empty_answer(http::status::misdirected_request, request));

        std::string_view target(request.target().data(), request.target().size());
        auto question = target.find('?');
        std::string_view path = target.substr(0, question);
        std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

        int states = 0;
        bool state_matches = false, has_error = false;
        for (std::size_t start = 0;;) {
            auto end = query.find('&', start);
            // For `code=a&state=b` the first piece ends at 6 and is `code=a`; the next starts at 7
            // and runs to the end, where find returns npos.
            std::string_view piece = query.substr(start, end == std::string_view::npos ? end : end - start);
            if (piece.starts_with("state=")) {
                // Counting makes a repeated state fail below, even if one of the copies matches.
                // No percent-decoding is needed, as a valid state holds only letters, digits, `-`
                // and `_`.
                ++states;
                state_matches = piece.substr(6) == m_state;
            }
            if (piece.starts_with("error=")) has_error = true;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        // Other requests get an empty 404 and emit nothing, and the listener keeps waiting for the
        // callback.
        if (request.method() != http::verb::get || path != "/callback" || states != 1 || !state_matches)
            return send(connection, empty_answer(http::status::not_found, request));

        Response response{http::status::ok, request.version()};
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        response.set("Referrer-Policy", "no-referrer");
        response.set("Content-Security-Policy", page_security_policy);
        // An error only changes the page shown; the address is still emitted, with the error in
        // its query.
        response.body() = loopback_result_page(has_error ? LoopbackOutcome::Failure : LoopbackOutcome::Success);
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        bool sent = send(connection, std::move(response));
        // Runs even if sending the page failed, since the callback itself has arrived.
        if (m_app) {
            m_app->emit("auth-loopback", "http://127.0.0.1:" + std::to_string(m_port) + std::string(target));
            m_app->bring_main_window_forward();
        }
        return sent;
    }

    static Response empty_answer(http::status status, const Request& request) {
        Response response{status, request.version()};
        response.keep_alive(request.keep_alive());
        // Sets a Content-Length of 0, so a client on a kept connection knows the answer is
        // complete.
        response.prepare_payload();
        return response;
    }

    // Sends the whole answer; a browser that went away only ends this connection.
    static bool send(Connection& connection, Response response) {
        beast::error_code error;
        // Blocking mode lets the write go on when the send buffer is full; the connection returns
        // to non-blocking mode afterwards for read_requests.
        connection.socket.non_blocking(false, error);
        timeval limit{2, 0};
        ::setsockopt(connection.socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        http::write(connection.socket, response, error);
        beast::error_code ignored;
        connection.socket.non_blocking(true, ignored);
        return !error;
    }

    // Declared first and so destroyed last: the acceptor and the connections' sockets depend on
    // it.
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::string m_state;
    std::uint16_t m_port;
    std::shared_ptr<platform::AppHandle> m_app;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

}  // namespace

bool is_valid_loopback_state(std::string_view state) {
    // Accepts 1 to 128 characters.
    if (state.empty() || state.size() > 128) return false;
    for (char c : state) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::expected<std::uint16_t, std::string> start_loopback_listener(std::string state,
                                                                  std::shared_ptr<platform::AppHandle> app,
                                                                  std::chrono::milliseconds lifetime) {
    if (!is_valid_loopback_state(state)) return std::unexpected("invalid state");
    auto fd = platform::bind_loopback_listener();
    if (!fd) return std::unexpected(fd.error().message());
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(*fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_INET) {
        ::close(*fd);
        return std::unexpected("listener has no port");
    }
    // The port is stored in network byte order: the bytes 0x1F 0x90 mean 8080.
    std::uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);

    std::unique_ptr<LoopbackServer> server;
    try {
        server = std::make_unique<LoopbackServer>(*fd, std::move(state), port, std::move(app));
    } catch (const std::exception& error) {
        ::close(*fd);
        return std::unexpected(std::string(error.what()));
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([server = std::move(server), stop, lifetime]() mutable {
            server->serve(*stop, lifetime);
            server.reset();  // closes the port
        }).detach();
    } catch (const std::system_error& error) {
        // The lambda that owned the server is gone by now, and the listening socket was closed
        // with it.
        return std::unexpected(std::string(error.what()));
    }

    // Registering comes last, so a failed start leaves the previous listener running.
    std::lock_guard guard(current_loopback_listener_lock);
    if (current_loopback_listener) current_loopback_listener->stop->store(true);
    current_loopback_listener = Registered{port, stop};
    return port;
}

void stop_loopback_listener(std::uint16_t port) {
    std::lock_guard guard(current_loopback_listener_lock);
    // A stop for an older port does nothing, so it cannot end a newer listener.
    if (current_loopback_listener && current_loopback_listener->port == port) {
        current_loopback_listener->stop->store(true);
        current_loopback_listener.reset();
    }
}

BodyResult auth_loopback_start_command(CommandInput& input) {
    auto port = start_loopback_listener(input.args[0].get<std::string>(), input.app);
    if (!port) return std::unexpected(reject_text(port.error()));
    return nlohmann::json(*port);
}

BodyResult auth_loopback_stop_command(CommandInput& input) {
    stop_loopback_listener(input.args[0].get<std::uint16_t>());
    return nlohmann::json();
}

}  // namespace pellora::app
