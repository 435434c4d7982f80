#pragma once

#include <atomic>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::platform {

// Time limits of one client. There is deliberately no limit on a whole
// transfer: a slow but living server is bounded only by the gaps between bytes.
struct HttpClientConfig {
    std::chrono::milliseconds connect_timeout{10'000};  // name lookup, TCP and TLS
    std::chrono::milliseconds read_timeout{120'000};    // longest silence while waiting for answer bytes
    std::chrono::milliseconds write_timeout{60'000};    // longest stall while sending the request body
};

struct HttpHeader {
    std::string name;
    std::string value;
};

enum class HttpMethod { Get, Post, Put };

// What a caller keeps of an answer body when it does not say otherwise.
inline constexpr std::size_t default_http_body_limit = 8 * 1024 * 1024;

struct HttpResponse;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string_view url;  // http or https, used as given
    std::vector<HttpHeader> headers;
    std::string_view body;  // sent with Post and Put
    // Answer bytes kept at most; past it the transfer is stopped, so a
    // misbehaving server can't make us hold more.
    std::size_t body_limit = default_http_body_limit;
    // When set, answer bytes go here as they arrive instead of into the
    // response's body (the head is complete by then); returning false stops
    // the transfer and the answer ends as Cut. For large downloads.
    std::function<bool(const HttpResponse& head, std::string_view chunk)> on_body;
    // When set, turning it true stops the transfer within about a second,
    // even while the server is silent: a person stopping a streamed answer.
    // The request then fails with the text "stopped".
    const std::atomic<bool>* stop = nullptr;
    // When set, shown each address the client is about to connect to, before
    // it connects; a text refuses that address (the name's next address is
    // tried, and the request fails with the text when none is left). Such a
    // request never reuses a connection, so every address it reaches was
    // shown, whatever the name resolves to by then.
    std::function<std::optional<std::string>(const sockaddr& address, socklen_t length)> check_address;
};

enum class BodyEnd { Complete, Cut };

struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // of the final answer, as received
    std::string body;                 // at most the request's body_limit bytes
    BodyEnd body_end = BodyEnd::Complete;
    // For a redirect answer, the absolute address its Location names (which
    // the client never follows by itself).
    std::optional<std::string> redirect_url;

    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Request: nothing usable came back (lookup, connect, TLS, a time-out or a
// broken connection before the answer's head); the message is a readable
// description. Body: the head arrived but reading the body failed; the
// message names the kind of failure in a few words ("timed out",
// "unexpected end of file", "connection reset").
enum class HttpFailureStage { Request, Body };

// Whether the server was never reached: its name didn't resolve or no
// connection could be made. Callers that may repeat only requests the
// server never saw look at this.
enum class HttpFailureCause { Lookup, Connect, Other };

struct HttpFailure {
    HttpFailureStage stage;
    std::string message;
    HttpFailureCause cause = HttpFailureCause::Other;
};

// The application's HTTP client: no proxy (the environment's proxy
// variables are never consulted), redirects are answers rather than
// followed, no user agent of its own, TLS verified against the system's
// certificates. Safe to use from several threads at once; idle connections
// are kept for reuse.
class HttpClient {
public:
    explicit HttpClient(HttpClientConfig config = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    [[nodiscard]] std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

    [[nodiscard]] const HttpClientConfig& config() const { return m_config; }

private:
    struct Pool;
    HttpClientConfig m_config;
    mutable std::once_flag m_pool_made;
    mutable std::unique_ptr<Pool> m_pool;
};

}  // namespace pellora::platform
