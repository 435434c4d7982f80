/*
 * Answers HTTP requests on sockets handed over as descriptors: listen accepts from a listening
 * one, adopt takes a connected one, and both pass through admit. Each connection then loops on its
 * own strand from waiting to reading a head, routing, perhaps reading a body, sending and
 * finishing, until it closes. The server's lists, shared by all threads in run and guarded by
 * lists_lock, show which connection to drop when the limit is reached. close_all touches
 * connections without their strands, so stop must have been called and every run have returned
 * before it.
 */
#include "platform/http/loopback_http_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <list>
#include <mutex>
#include <sstream>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace pellora::platform {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t file_chunk_size = 64 * 1024;
constexpr std::size_t first_read_size = 4 * 1024;
constexpr std::string_view continue_answer = "HTTP/1.1 100 Continue\r\n\r\n";
// After a failed accept (no descriptor or memory left) the listener rests
// briefly instead of spinning.
constexpr auto accept_pause = 100ms;

// One answer on its way out, with what must live as long as the write.
struct Outgoing {
    // Owns the file's descriptor from here on. Each pending write holds this object by shared_ptr,
    // so the descriptor closes after the last of them; -1 marks an answer with no file to close.
    explicit Outgoing(HttpAnswer a) : answer(std::move(a)) {}
    ~Outgoing() {
        if (answer.file && answer.file->fd >= 0) ::close(answer.file->fd);
    }
    HttpAnswer answer;
    bool keep = false;
    std::string head;  // of a file answer, until it has gone out
    // The bytes being written; they must not change until the write has completed.
    std::vector<char> chunk;
};

}  // namespace

class HttpConnection;
using ConnectionList = std::list<std::shared_ptr<HttpConnection>>;
// Where a connection is in its server's lists.
enum class Place { Idle, Busy, Dropped, Gone };

// What all connections of one server share. They hold it by plain reference, so it has to outlive
// their work.
class HttpServerState {
public:
    HttpServerState(HttpRoute r, HttpServerLimits l)
        : route(std::move(r)), limits(l), acceptor(io), resting(io), lifetime(io) {
        // With a limit of 0, admit would look for a connection to drop in lists that are both
        // empty.
        limits.max_connections = std::max<std::size_t>(limits.max_connections, 1);
    }

    void accept_next();
    void admit(tcp::socket socket);
    void move(HttpConnection& connection, Place to);
    // Gone has no list of its own and must not be passed; move returns before it could be.
    ConnectionList& list(Place place) { return place == Place::Idle ? idle : place == Place::Busy ? busy : dropped; }

    net::io_context io;  // first, so that it goes last
    // Runs on the connection's strand, so with several threads in run, calls for different
    // connections can overlap.
    HttpRoute route;
    HttpServerLimits limits;
    tcp::acceptor acceptor;
    net::steady_timer resting;
    net::steady_timer lifetime;
    // The open connections, least recently moved first: those waiting for a
    // request, those being answered, and those told to close (kept so that
    // close_all finds them when the server stops first).
    std::mutex lists_lock;
    ConnectionList idle;
    ConnectionList busy;
    ConnectionList dropped;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(HttpServerState& server, tcp::socket socket) : m_server(server), m_stream(std::move(socket)) {}

    void start() {
        // shared_from_this works only once a shared_ptr owns the object, so this can't be done in
        // the constructor.
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
    }
    // From any thread.
    void close_soon() {
        // Posted because the stream may only be touched on its strand. The captured pointer keeps
        // the connection alive until then.
        net::post(m_stream.get_executor(), [self = shared_from_this()] { self->close(); });
    }
    // Only when no thread runs the server any more.
    void close_now() {
        // Set so that a later close returns at once and leaves the lists alone.
        m_closed = true;
        m_stream.close();
    }

    // The server's lists, under its lock.
    ConnectionList::iterator position;
    Place place = Place::Gone;

private:
    // Everything below runs on the connection's strand.

    void close() {
        // Closing the stream makes pending operations end with an error, and their handlers call
        // close again; only the first call counts.
        if (m_closed) return;
        m_closed = true;
        m_stream.close();
        // This drops the list's pointer to the connection. The running handler's own pointer keeps
        // the object alive until it returns.
        m_server.move(*this, Place::Gone);
    }

    void wait_for_request() {
        // Puts the connection at the end of the idle list, so the one waiting longest is at the
        // front, where admit looks for one to drop.
        m_server.move(*this, Place::Idle);
        if (m_buffer.size() > 0) return read_head();  // the next request is already here
        // The idle limit lasts only until the first bytes arrive; read_head then sets its own
        // deadline.
        m_stream.expires_after(m_server.limits.idle_timeout);
        m_stream.async_read_some(m_buffer.prepare(first_read_size),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     if (ec) return self->close();
                                     self->m_buffer.commit(n);
                                     self->read_head();
                                 });
    }

    // One deadline for the whole head, however it trickles in.
    void read_head() {
        // A Beast parser reads a single message, so each request gets a new one.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_server.limits.header_limit));
        // Beast's default body limit would otherwise apply before the route has been chosen.
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());  // each route sets its own
        m_stream.expires_after(m_server.limits.head_deadline);
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) return self->close();
                                    // Only a complete head makes a connection busy. One that sends
                                    // its head slowly still counts as idle and can be dropped
                                    // first.
                                    self->m_server.move(*self, Place::Busy);
                                    self->route();
                                });
    }

    void route() {
        m_stream.expires_never();
        try {
            HttpStep step = m_server.route(m_parser->get());
            // is_done is true here when the request has no body. If the route answers without
            // reading a body, the connection must close afterwards, or the body's bytes would be
            // taken for the next request.
            if (auto* answer = std::get_if<HttpAnswer>(&step)) return send(std::move(*answer), m_parser->is_done());
            read_body(std::get<HttpReadBody>(std::move(step)));
        } catch (const std::exception&) {
            // An exception from the route closes the connection without an answer.
            close();
        }
    }

    void read_body(HttpReadBody then) {
        if (m_parser->is_done()) return send(then.answer(std::string()), true);
        // A body announced as too long is refused unread: with a limit of 1000, a length of 1001
        // is refused and 1000 is read. A chunked body has no length here and is caught by
        // body_limit during the read.
        if (auto length = m_parser->content_length(); length && *length > then.limit)
            return send(then.answer(std::unexpected(HttpBodyFailure::TooLarge)), false);
        // Looked up now because the parser is moved from just below.
        auto expect = m_parser->get().find(http::field::expect);
        const bool interim = expect != m_parser->get().end() && beast::iequals(expect->value(), "100-continue");
        // The new parser carries on from the head already read and collects the body into a
        // string.
        m_body.emplace(std::move(*m_parser));
        m_body->body_limit(then.limit);
        auto shared_then = std::make_shared<HttpReadBody>(std::move(then));
        if (!interim) return read_body_bytes(std::move(shared_then));
        // A client that sent this expectation may hold its body back until it sees the interim
        // answer, so that goes out before the read begins.
        m_stream.expires_after(m_server.limits.send_limit);
        net::async_write(m_stream, net::buffer(continue_answer.data(), continue_answer.size()),
                         [self = shared_from_this(), shared_then](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->read_body_bytes(shared_then);
                         });
    }

    void read_body_bytes(std::shared_ptr<HttpReadBody> then) {
        m_stream.expires_after(m_server.limits.body_deadline);
        http::async_read(m_stream, m_buffer, *m_body,
                         [self = shared_from_this(), then](beast::error_code ec, std::size_t) {
                             // The body's deadline must not go on running while the answer is
                             // being worked out.
                             self->m_stream.expires_never();
                             std::expected<std::string, HttpBodyFailure> body;
                             if (ec == http::error::body_limit)
                                 body = std::unexpected(HttpBodyFailure::TooLarge);
                             else if (ec)
                                 body = std::unexpected(HttpBodyFailure::Unreadable);
                             else
                                 body = std::move(self->m_body->get().body());
                             try {
                                 // After a failed read the rest of the body may still be on its
                                 // way, so the connection is not kept for another request.
                                 self->send(then->answer(std::move(body)), !ec);
                             } catch (const std::exception&) {
                                 self->close();
                             }
                         });
    }

    // `consumed`: the request's body has been read, so another request may follow.
    void send(HttpAnswer answer, bool consumed) {
        auto out = std::make_shared<Outgoing>(std::move(answer));
        // Kept open only if the answer's message allows it and nothing of this request is left
        // unread. The result is written back into the message before its head is serialised, so
        // the peer is told the same.
        out->keep = out->answer.message.keep_alive() && consumed;
        out->answer.message.keep_alive(out->keep);
        if (!out->answer.file && !out->answer.head_only) {
            m_stream.expires_after(m_server.limits.send_limit);
            http::async_write(
                m_stream, out->answer.message,
                [self = shared_from_this(), out](beast::error_code ec, std::size_t) { self->finish(*out, !ec); });
            return;
        }
        std::ostringstream head;
        head << out->answer.message.base();
        out->head = std::move(head).str();
        if (!out->answer.file) out->answer.file = HttpFileBody{-1, 0, 0};
        // The file is not read, but its descriptor is still closed along with the Outgoing.
        if (out->answer.head_only) out->answer.file->length = 0;
        send_file_part(std::move(out));
    }

    // The head goes out with the first part of the file: a head sent alone
    // would wait for the peer's delayed acknowledgement.
    void send_file_part(std::shared_ptr<Outgoing> out) {
        HttpFileBody& file = *out->answer.file;
        // A file of 100000 bytes goes out as 65536, then 34464, and the next pass finds 0 left and
        // finishes. Without a length, full chunks are asked for until the file ends.
        const std::size_t want = file.length
                                     ? static_cast<std::size_t>(std::min<std::uint64_t>(*file.length, file_chunk_size))
                                     : file_chunk_size;
        // An empty file passes this the first time, as its head is still to be sent.
        if (want == 0 && out->head.empty()) return finish(*out, true);
        out->chunk.resize(want);
        ssize_t n = 0;
        if (want > 0) {
            // pread takes the offset from the answer and leaves the descriptor's own position
            // alone. A read interrupted by a signal is repeated.
            do n = ::pread(file.fd, out->chunk.data(), want, static_cast<off_t>(file.offset));
            while (n < 0 && errno == EINTR);
        }
        // The end of a file without a length ends its answer with the
        // connection; a file that shrank or failed leaves it unfinished.
        const bool cut_short = want > 0 && n <= 0;
        // If the head has not gone out yet, it is sent alone below, and the handler then closes
        // the connection.
        if (cut_short && out->head.empty()) return finish(*out, false);
        // May be less than asked for; the offset moves by what was read, so the next pass
        // continues from there.
        const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
        std::array<net::const_buffer, 2> parts{net::buffer(out->head), net::buffer(out->chunk.data(), got)};
        m_stream.expires_after(m_server.limits.send_limit);
        net::async_write(m_stream, parts,
                         [self = shared_from_this(), out, got, cut_short](beast::error_code ec, std::size_t) {
                             if (ec || cut_short) return self->finish(*out, false);
                             out->head.clear();
                             HttpFileBody& file = *out->answer.file;
                             file.offset += got;
                             // Can't go below zero, since no more than the remaining length was
                             // asked for.
                             if (file.length) *file.length -= got;
                             self->send_file_part(out);
                         });
    }

    void finish(Outgoing& out, bool sent) {
        m_stream.expires_never();
        // Called whether or not the answer got through, and before the connection closes or waits
        // again.
        if (out.answer.after_send) out.answer.after_send();
        if (!sent || !out.keep) return close();
        // Both parsers are done with their message. The buffer stays, as it may already hold the
        // start of the next request.
        m_parser.reset();
        m_body.reset();
        wait_for_request();
    }

    HttpServerState& m_server;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::empty_body>> m_parser;
    std::optional<http::request_parser<http::string_body>> m_body;
    bool m_closed = false;
};

// One connection per turn, so that the connections already taken in are
// served between the accepts of a flood. The socket is made here rather than
// inside a pending handler, where close_all could not reach it.
void HttpServerState::accept_next() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        // The acceptor was closed or its wait cancelled; returning without a new wait ends the
        // loop.
        if (ec == net::error::operation_aborted) return;
        tcp::socket socket(net::make_strand(io));
        acceptor.accept(socket, ec);
        // These errors mean only that the waiting peer has gone, so the next wait can start at
        // once. After others the peer may still be queued, and waiting again would fire
        // immediately.
        if (ec && ec != net::error::would_block && ec != net::error::try_again &&
            ec != net::error::connection_aborted) {
            resting.expires_after(accept_pause);
            resting.async_wait([this](beast::error_code waited) {
                if (!waited) accept_next();
            });
            return;
        }
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            admit(std::move(socket));
        }
        accept_next();
    });
}

void HttpServerState::admit(tcp::socket socket) {
    auto connection = std::make_shared<HttpConnection>(*this, std::move(socket));
    std::shared_ptr<HttpConnection> dropping;
    {
        std::lock_guard guard(lists_lock);
        // Dropped connections don't count. With a limit of 2, one idle and one busy, a third
        // connection pushes out the idle one; a busy one goes only when none is idle.
        if (idle.size() + busy.size() >= limits.max_connections) {
            dropping = idle.empty() ? busy.front() : idle.front();
            // Splicing moves the list node itself, so the connection's stored position stays
            // valid.
            dropped.splice(dropped.end(), list(dropping->place), dropping->position);
            dropping->place = Place::Dropped;
        }
        idle.push_back(connection);
        connection->position = std::prev(idle.end());
        connection->place = Place::Idle;
    }
    if (dropping) dropping->close_soon();
    // Only after position and place are set, because the connection's first step calls move.
    connection->start();
}

// A connection told to close stays among the dropped until it has.
void HttpServerState::move(HttpConnection& connection, Place to) {
    std::lock_guard guard(lists_lock);
    // A gone connection has no valid position, and a dropped one may only leave for good, so its
    // pending steps can't bring it back into idle or busy.
    if (connection.place == Place::Gone || (connection.place == Place::Dropped && to != Place::Gone)) return;
    if (to == Place::Gone)
        list(connection.place).erase(connection.position);
    else
        list(to).splice(list(to).end(), list(connection.place), connection.position);
    connection.place = to;
}

LoopbackHttpServer::LoopbackHttpServer(HttpRoute route, HttpServerLimits limits)
    : m_state(std::make_unique<HttpServerState>(std::move(route), limits)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
    close_all();
}

// Takes over the descriptor: if assigning fails it is closed here, otherwise the acceptor owns it.
std::error_code LoopbackHttpServer::listen(int listener) {
    beast::error_code ec;
    m_state->acceptor.assign(tcp::v4(), listener, ec);
    if (ec) {
        ::close(listener);
        return ec;
    }
    // accept_next accepts after a wait; if the peer has left by then, a blocking accept would hold
    // up a thread in run.
    m_state->acceptor.non_blocking(true, ec);
    if (ec) return ec;
    // Only queues the first wait; connections are taken in once a thread is in run.
    m_state->accept_next();
    return {};
}

std::error_code LoopbackHttpServer::adopt(int connected) {
    tcp::socket socket(net::make_strand(m_state->io));
    beast::error_code ec;
    socket.assign(tcp::v4(), connected, ec);
    if (ec) {
        ::close(connected);
        return ec;
    }
    m_state->admit(std::move(socket));
    return {};
}

void LoopbackHttpServer::stop_after(std::chrono::milliseconds lifetime) {
    m_state->lifetime.expires_after(lifetime);
    // Setting the timer again cancels the earlier wait, whose handler then gets an error and does
    // not stop the server.
    m_state->lifetime.async_wait([state = m_state.get()](beast::error_code ec) {
        if (!ec) state->io.stop();
    });
}

void LoopbackHttpServer::run() { m_state->io.run(); }

// Makes run return soon, leaving handlers that have not started unrun, so answers under way can
// stay unfinished.
void LoopbackHttpServer::stop() { m_state->io.stop(); }

void LoopbackHttpServer::close_all() {
    beast::error_code ignored;
    m_state->acceptor.close(ignored);
    m_state->resting.cancel();
    m_state->lifetime.cancel();
    // The connections are gathered here so that they are closed after the lock is released.
    ConnectionList all;
    {
        std::lock_guard guard(m_state->lists_lock);
        for (auto place : {Place::Idle, Place::Busy, Place::Dropped}) all.splice(all.end(), m_state->list(place));
        // Their positions now refer to the local list; marked Gone, they are left alone by any
        // later move.
        for (auto& connection : all) connection->place = Place::Gone;
    }
    for (auto& connection : all) connection->close_now();
}

}  // namespace pellora::platform
