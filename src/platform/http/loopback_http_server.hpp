#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace pellora::platform {

// The HTTP/1.1 connection handling that the app's loopback servers share:
// requests are read asynchronously, each connection under time limits of its
// own, so a client that sends or reads slowly holds no thread and no lock;
// the routes decide every answer.

using HttpRequestHead = boost::beast::http::request<boost::beast::http::empty_body>;
using HttpResponseMessage = boost::beast::http::response<boost::beast::http::string_body>;

// A body streamed from an open file after the response's head; the server
// closes `fd`. Without a length it runs to the end of the file.
struct HttpFileBody {
    int fd = -1;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;
};

struct HttpAnswer {
    // Status, headers and framing as the route wants them; the server only
    // turns keep-alive off when the request's body was left unread.
    HttpResponseMessage message;
    // When set, the file is sent instead of message.body().
    std::optional<HttpFileBody> file;
    // Only the head goes out (a HEAD request of a file).
    bool head_only = false;
    // Runs once the answer has gone out or could not be sent.
    std::function<void()> after_send;
};

enum class HttpBodyFailure { TooLarge, Unreadable };

// Reads the request's body (at most `limit` bytes; a client that expects
// "100 Continue" gets it first) and answers with what `answer` makes of it.
struct HttpReadBody {
    std::size_t limit = 0;
    std::function<HttpAnswer(std::expected<std::string, HttpBodyFailure>)> answer;
};

using HttpStep = std::variant<HttpAnswer, HttpReadBody>;

// Called with each request's head, on one of the threads that run the server;
// it may block that thread (the others go on).
using HttpRoute = std::function<HttpStep(const HttpRequestHead&)>;

struct HttpServerLimits {
    // Connections held at once; a new one closes the one idle longest (or,
    // when none is idle, the one that has waited longest in its answer).
    std::size_t max_connections = 256;
    // How long a connection may wait for a request to begin.
    std::chrono::milliseconds idle_timeout{30'000};
    // The whole head of a request, from its first byte.
    std::chrono::milliseconds head_deadline{15'000};
    // The whole body of a request.
    std::chrono::milliseconds body_deadline{30'000};
    // An answer held in memory, whole; a file answer, each 64 KiB of it.
    std::chrono::milliseconds send_limit{30'000};
    std::size_t header_limit = 16 * 1024;
};

class HttpServerState;

class LoopbackHttpServer {
public:
    LoopbackHttpServer(HttpRoute route, HttpServerLimits limits);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Accepts connections on this listening socket, which the server takes over.
    [[nodiscard]] std::error_code listen(int listener);
    // Serves this connected socket, which the server takes over.
    [[nodiscard]] std::error_code adopt(int connected);
    // The server stops by itself after this long.
    void stop_after(std::chrono::milliseconds lifetime);

    // Does the server's work on the calling thread (several threads may)
    // until stop(), or until nothing is left to do.
    void run();
    // Any thread, without waiting: every run() returns as soon as its
    // thread has finished the route call it is in, if any.
    void stop();
    // Closes the listener and every connection. Only once no run() is going.
    void close_all();

private:
    std::unique_ptr<HttpServerState> m_state;
};

}  // namespace pellora::platform
