#include "sessions/panel/panel_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/uio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/loopback_listener.hpp"
#include "sessions/panel/panel_commands.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/panel/view_files.hpp"

namespace pellora::sessions {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

constexpr std::size_t body_limit = 262'144;
constexpr int read_limit_ms = 15'000;
constexpr int write_limit_ms = 30'000;
constexpr std::size_t worker_count = 4;

// Waits until the descriptor is ready; false with `ec` set otherwise.
bool wait_ready(int fd, short events, int limit_ms, beast::error_code& ec) {
    pollfd p{fd, events, 0};
    for (;;) {
        int ready = ::poll(&p, 1, limit_ms);
        if (ready > 0) return true;
        if (ready == 0) {
            ec = net::error::timed_out;
            return false;
        }
        if (errno != EINTR) {
            ec = beast::error_code(errno, beast::system_category());
            return false;
        }
    }
}

// A blocking stream over a non-blocking socket, with a time limit on every
// wait, for Beast's synchronous reads and writes.
class FdStream {
public:
    explicit FdStream(int fd) : m_fd(fd) {}

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        ec = {};
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
            net::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            for (;;) {
                ssize_t n = ::recv(m_fd, b.data(), b.size(), 0);
                if (n > 0) return static_cast<std::size_t>(n);
                if (n == 0) {
                    ec = net::error::eof;
                    return 0;
                }
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    ec = beast::error_code(errno, beast::system_category());
                    return 0;
                }
                if (!wait_ready(m_fd, POLLIN, read_limit_ms, ec)) return 0;
            }
        }
        return 0;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        beast::error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        ec = {};
        // One gathered send: a head and a body sent apart would wait on the
        // peer's delayed acknowledgement.
        std::vector<iovec> parts;
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
            net::const_buffer b = *it;
            if (b.size() > 0 && parts.size() < 64) parts.push_back({const_cast<void*>(b.data()), b.size()});
        }
        if (parts.empty()) return 0;
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = parts.size();
        for (;;) {
            ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ec = beast::error_code(errno, beast::system_category());
                return 0;
            }
            if (!wait_ready(m_fd, POLLOUT, write_limit_ms, ec)) return 0;
        }
    }
    bool send_all(std::string_view bytes) {
        beast::error_code ec;
        while (!bytes.empty()) {
            std::size_t n = write_some(net::const_buffer(bytes.data(), bytes.size()), ec);
            if (ec) return false;
            bytes.remove_prefix(n);
        }
        return true;
    }

private:
    int m_fd;
};

using HeaderParser = http::request_parser<http::empty_body>;
using Header = http::request<http::empty_body>;

struct Reply {
    http::status status = http::status::ok;
    std::string content_type;
    std::string body;
};

Reply text_reply(http::status status, std::string_view text) {
    return {status, "text/plain; charset=utf-8", std::string(text)};
}

Reply json_reply(const ToolResult& result) {
    return {static_cast<http::status>(result.status), "application/json",
            result.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

bool send_reply(FdStream& stream, unsigned version, const Reply& reply, bool keep_alive) {
    http::response<http::string_body> response{reply.status, version};
    response.set(http::field::content_type, reply.content_type);
    response.set(http::field::cache_control, "no-store");
    response.body() = reply.body;
    response.keep_alive(keep_alive);
    response.prepare_payload();
    beast::error_code ec;
    http::write(stream, response, ec);
    return !ec;
}

std::optional<std::string> percent_decode_lenient(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    if (!core::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// Streams a checked view file: 200 with the whole file or 206 with one range.
bool serve_file(FdStream& stream, const Header& request, const ViewFile& file, bool keep_alive) {
    const unsigned version = request.version();
    auto opened = open_view_file(file);
    if (!opened) return send_reply(stream, version, text_reply(http::status::not_found, "not found"), keep_alive);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{opened->fd};

    std::optional<ByteRange> range;
    if (auto header = request.find(http::field::range); header != request.end())
        range = parse_byte_range(std::string_view(header->value().data(), header->value().size()), opened->size);
    std::uint64_t start = 0;
    std::optional<std::uint64_t> length = opened->size;
    if (range) {
        if (::lseek(opened->fd, static_cast<off_t>(range->start), SEEK_SET) < 0)
            return send_reply(stream, version, text_reply(http::status::internal_server_error, "read failed"), keep_alive);
        start = range->start;
        length = range->end - range->start + 1;
    }

    http::response<http::empty_body> response{range ? http::status::partial_content : http::status::ok,
                                              request.version()};
    response.set(http::field::content_type, std::string(view_content_type(file.path.filename().native())));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set(http::field::accept_ranges, "bytes");
    if (range) response.set(http::field::content_range, "bytes " + std::to_string(range->start) + "-" +
                                                            std::to_string(range->end) + "/" + std::to_string(*opened->size));
    // Without a size the body runs until the connection closes.
    bool keep = keep_alive && length.has_value();
    if (length) response.content_length(*length);
    response.keep_alive(keep);
    http::response_serializer<http::empty_body> serializer{response};
    beast::error_code ec;
    http::write_header(stream, serializer, ec);
    if (ec) return false;
    if (request.method() == http::verb::head) return keep;

    std::vector<char> chunk(64 * 1024);
    std::uint64_t left = length.value_or(UINT64_MAX), offset = start;
    while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        ssize_t n = ::pread(opened->fd, chunk.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the file shrank or failed: the answer can't be completed
        if (!stream.send_all(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) return false;
        left -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return keep;
}

// Answers one request whose header has been read; false when the
// connection must close afterwards.
bool answer_request(const PanelRoutes& routes, FdStream& stream, beast::flat_buffer& buffer, HeaderParser& parser) {
    const Header& request = parser.get();
    const unsigned version = request.version();
    // A body nobody read stays on the wire, so such a connection ends here.
    const bool keep_alive = request.keep_alive() && parser.is_done();

    std::string expected_host = "127.0.0.1:" + std::to_string(routes.port);
    auto host = request.find(http::field::host);
    if (host == request.end() || std::string_view(host->value().data(), host->value().size()) != expected_host)
        return send_reply(stream, version, text_reply(http::status::misdirected_request, "wrong host"), keep_alive) &&
               keep_alive;

    std::string_view target(request.target().data(), request.target().size());
    std::string_view path = target.substr(0, target.find_first_of("?#"));

    if (path == "/api/panel") {
        auto fail = [&](std::string_view code, std::string_view message, std::uint16_t status, bool keep) {
            return send_reply(stream, version, json_reply(tool_error(code, message, status)), keep) && keep;
        };
        if (request.method() != http::verb::post) return fail("method_not_allowed", "Use POST.", 405, keep_alive);
        std::optional<std::string> agent;
        if (auto auth = request.find(http::field::authorization); auth != request.end()) {
            std::string_view value(auth->value().data(), auth->value().size());
            if (value.size() > 7 && value.starts_with("Bearer ")) agent = agent_for_token(*routes.session, value.substr(7));
        }
        if (!agent)
            return fail("authentication_required", "Not an agent of this pellora session.", 401, keep_alive);

        std::string body;
        if (!parser.is_done()) {
            if (auto length = parser.content_length(); length && *length > body_limit)
                return fail("payload_too_large", "The request is larger than 256 KB.", 413, false);
            if (auto expect = request.find(http::field::expect);
                expect != request.end() && beast::iequals(expect->value(), "100-continue")) {
                if (!stream.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return false;
            }
            http::request_parser<http::string_body> body_parser{std::move(parser)};
            body_parser.body_limit(body_limit);
            beast::error_code ec;
            http::read(stream, buffer, body_parser, ec);
            if (ec == http::error::body_limit)
                return fail("payload_too_large", "The request is larger than 256 KB.", 413, false);
            if (ec) return fail("usage", "Could not read the request.", 400, false);
            body = std::move(body_parser.get().body());
        }
        nlohmann::json decoded = nlohmann::json::parse(body, nullptr, false);
        if (decoded.is_discarded()) return fail("usage", "The request body is not JSON.", 400, keep_alive);
        ToolResult result = handle_panel_command(routes.session, *agent, std::move(decoded));
        return send_reply(stream, version, json_reply(result), keep_alive) && keep_alive;
    }

    if (path.starts_with("/v/")) {
        auto slash = path.find('/', 3);
        if (slash == std::string_view::npos)
            return send_reply(stream, version, text_reply(http::status::not_found, "not found"), keep_alive) && keep_alive;
        if (!same_secret(path.substr(3, slash - 3), routes.view_token))
            return send_reply(stream, version, text_reply(http::status::forbidden, "forbidden"), keep_alive) && keep_alive;
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return send_reply(stream, version, text_reply(http::status::method_not_allowed, "method not allowed"),
                              keep_alive) &&
                   keep_alive;
        auto relative = percent_decode_lenient(path.substr(slash + 1));
        std::optional<ViewFile> file;
        if (relative) file = find_view_file(routes.session->folder, *relative);
        if (!file)
            return send_reply(stream, version, text_reply(http::status::not_found, "not found"), keep_alive) && keep_alive;
        return serve_file(stream, request, *file, keep_alive);
    }
    return send_reply(stream, version, text_reply(http::status::not_found, "not found"), keep_alive) && keep_alive;
}

// Serves requests while the client sends them back to back; answers
// whether the connection may wait for another.
bool serve_ready_requests(const PanelRoutes& routes, int fd, beast::flat_buffer& buffer) {
    FdStream stream(fd);
    do {
        HeaderParser parser;
        parser.header_limit(16 * 1024);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // checked per route
        beast::error_code ec;
        http::read_header(stream, buffer, parser, ec);
        if (ec) return false;
        if (!answer_request(routes, stream, buffer, parser)) return false;
    } while (buffer.size() > 0);
    return true;
}

struct Connection {
    int fd;
    beast::flat_buffer buffer;
};

}  // namespace

class PanelServer {
public:
    PanelServer(int listener, int wake, std::uint16_t port, std::string token)
        : m_listener(listener), m_wake(wake), m_port(port), m_token(std::move(token)) {}
    ~PanelServer() {
        for (auto& connection : m_idle) ::close(connection->fd);
        ::close(m_listener);
        ::close(m_wake);
    }

    // One request thread: the thread that holds the poll lock watches the
    // listener and the idle connections; it hands the poll on as soon as it
    // has a connection with a request to serve.
    void run(const PanelRoutes& routes) {
        for (;;) {
            std::unique_ptr<Connection> connection = next_ready();
            if (!connection) return;
            if (serve_ready_requests(routes, connection->fd, connection->buffer)) {
                std::lock_guard lock(m_idle_lock);
                m_idle.push_back(std::move(connection));
                notify(1);
            } else {
                ::close(connection->fd);
            }
        }
    }

    // Wakes every thread; each sees the stop flag and ends.
    void wake_all() { notify(1u << 20); }

    std::atomic<bool> stop{false};
    std::uint16_t port() const { return m_port; }
    const std::string& token() const { return m_token; }
    std::vector<std::thread> workers;

private:
    void notify(std::uint64_t count) { (void)::write(m_wake, &count, sizeof count); }

    std::unique_ptr<Connection> next_ready() {
        std::lock_guard leader(m_poll_lock);
        for (;;) {
            if (stop.load()) return nullptr;
            std::vector<pollfd> fds{{m_wake, POLLIN, 0}, {m_listener, POLLIN, 0}};
            {
                std::lock_guard lock(m_idle_lock);
                for (auto& connection : m_idle) fds.push_back({connection->fd, POLLIN, 0});
            }
            int ready = ::poll(fds.data(), fds.size(), -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return nullptr;
            }
            if (fds[0].revents & POLLIN) {
                if (stop.load()) return nullptr;
                std::uint64_t drained;
                (void)::read(m_wake, &drained, sizeof drained);
            }
            if (fds[1].revents & POLLIN) accept_waiting();
            std::lock_guard lock(m_idle_lock);
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                auto it = std::find_if(m_idle.begin(), m_idle.end(), [&](const auto& c) { return c->fd == fds[i].fd; });
                if (it == m_idle.end()) continue;
                std::unique_ptr<Connection> connection = std::move(*it);
                m_idle.erase(it);
                return connection;
            }
        }
    }

    void accept_waiting() {
        for (;;) {
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard lock(m_idle_lock);
            m_idle.push_back(std::make_unique<Connection>(Connection{fd, {}}));
        }
    }

    int m_listener;
    int m_wake;
    std::uint16_t m_port;
    std::string m_token;
    std::mutex m_poll_lock;
    std::mutex m_idle_lock;
    std::vector<std::unique_ptr<Connection>> m_idle;
};

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<std::string> agent_for_token(const OpenSession& session, std::string_view token) {
    std::optional<std::string> found;
    std::lock_guard lock(session.agent_tokens_lock);
    for (const auto& [stored, agent] : session.agent_tokens)
        if (same_secret(stored, token) && !found) found = agent;
    return found;
}

std::string_view view_content_type(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string ext(file_name.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"htm", "text/html; charset=utf-8"}, {"html", "text/html; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"}, {"md", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
        {"gif", "image/gif"}, {"webp", "image/webp"}, {"avif", "image/avif"}, {"mp4", "video/mp4"},
        {"m4v", "video/mp4"}, {"webm", "video/webm"}, {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"}, {"m4a", "audio/mp4"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
        {"ttf", "font/ttf"}, {"otf", "font/otf"},
    };
    for (const auto& [e, type] : types)
        if (e == ext) return type;
    return "application/octet-stream";
}

std::optional<ByteRange> parse_byte_range(std::string_view header, std::optional<std::uint64_t> size) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    std::string_view rest = header.substr(6);
    if (rest.find(',') != std::string_view::npos || !size || *size == 0) return std::nullopt;
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        if (text.empty()) return std::nullopt;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    std::string_view first = rest.substr(0, dash), second = rest.substr(dash + 1);
    ByteRange range;
    if (first.empty()) {
        auto n = number(second);
        if (!n) return std::nullopt;
        range = {*n > *size ? 0 : *size - *n, *size - 1};
    } else {
        auto start = number(first);
        if (!start) return std::nullopt;
        std::uint64_t end = *size - 1;
        if (!second.empty()) {
            auto last = number(second);
            if (!last) return std::nullopt;
            end = std::min(*last, *size - 1);
        }
        range = {*start, end};
    }
    if (range.start >= *size || range.end < range.start) return std::nullopt;
    return range;
}

void serve_panel_connection(const PanelRoutes& routes, int fd) {
    beast::flat_buffer buffer;
    while (serve_ready_requests(routes, fd, buffer)) {
        beast::error_code ec;
        if (!wait_ready(fd, POLLIN, read_limit_ms, ec)) return;
    }
}

core::CommandResult<void> start_panel_server(const std::shared_ptr<OpenSession>& session) {
    auto listener = platform::bind_loopback_listener();
    if (!listener) return std::unexpected(core::io_error_value(listener.error()));
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(*listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
        ::close(*listener);
        return std::unexpected(core::command_error("io", "no port"));
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 || ::fcntl(*listener, F_SETFL, ::fcntl(*listener, F_GETFL) | O_NONBLOCK) != 0) {
        auto error = core::io_error_value(std::error_code(errno, std::system_category()));
        if (wake >= 0) ::close(wake);
        ::close(*listener);
        return std::unexpected(error);
    }
    const std::uint16_t port = ntohs(address.sin_port);
    auto server = std::make_shared<PanelServer>(*listener, wake, port, core::random_hex(16));
    PanelRoutes routes{session, port, server->token()};
    try {
        for (std::size_t i = 0; i < worker_count; ++i)
            server->workers.emplace_back([server, routes] { server->run(routes); });
    } catch (const std::system_error& error) {
        server->stop.store(true);
        server->wake_all();
        for (auto& worker : server->workers) worker.join();
        return std::unexpected(core::io_error_value(error.code()));
    }
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    session->set_panel_addresses({origin, origin + "/v/" + server->token() + "/"});
    std::shared_ptr<PanelServer> dropped;
    {
        std::lock_guard lock(session->panel_server_lock);
        dropped = std::exchange(session->panel_server, server);
    }
    if (dropped && dropped != server) {
        dropped->stop.store(true);
        dropped->wake_all();
        for (auto& worker : dropped->workers) worker.join();
    }
    return {};
}

void stop_panel_server(OpenSession& session) {
    std::shared_ptr<PanelServer> server;
    {
        std::lock_guard lock(session.panel_server_lock);
        server = std::move(session.panel_server);
    }
    if (!server) return;
    server->stop.store(true);
    server->wake_all();
    for (auto& worker : server->workers)
        if (worker.joinable()) worker.join();
}

}  // namespace pellora::sessions
