/*
 * Serves a session's panel over HTTP on the loopback address: agents post commands to /api/panel,
 * and pages load view files below /v/ and the view token. start_panel_server binds a port, builds
 * a PanelServer, starts its threads and then publishes the addresses on the session. For a
 * request, panel_step checks the Host header and picks the route; the command route proves the
 * agent's token before it asks for the body, and the file route checks the view token before it
 * looks for a file. stop_panel_server takes the server out of the session and waits for its
 * threads.
 */
#include "sessions/panel/panel_server.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/http/loopback_http_server.hpp"
#include "platform/http/loopback_listener.hpp"
#include "sessions/panel/action_tokens.hpp"
#include "sessions/panel/panel_commands.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::sessions {
namespace {

namespace http = boost::beast::http;
using platform::HttpAnswer;
using platform::HttpRequestHead;
using platform::HttpStep;

// 256 × 1024 bytes, the "256 KB" named in the 413 answer below; change the two together.
constexpr std::size_t body_limit = 262'144;
// Number of threads in m_http.run(). A panel command that blocks holds one of them until it
// returns.
constexpr std::size_t worker_count = 4;

// Agents and the page's frames need a handful of connections at a time; the
// cap keeps a flood from using up the app's descriptors.
const platform::HttpServerLimits panel_limits{
    .max_connections = 256,
    .idle_timeout = std::chrono::seconds(30),
    .head_deadline = std::chrono::seconds(15),
    .body_deadline = std::chrono::seconds(30),
    .send_limit = std::chrono::seconds(30),
};

// Builds an answer whose body is in memory. prepare_payload comes last because it derives the
// length header from the body set before it.
HttpAnswer make_answer(unsigned version, bool keep_alive, http::status status, const char* content_type,
                       std::string body) {
    HttpAnswer answer;
    answer.message = platform::HttpResponseMessage{status, version};
    answer.message.set(http::field::content_type, content_type);
    answer.message.set(http::field::cache_control, "no-store");
    answer.message.body() = std::move(body);
    answer.message.keep_alive(keep_alive);
    answer.message.prepare_payload();
    return answer;
}

HttpAnswer text_answer(const HttpRequestHead& request, http::status status, std::string_view text) {
    return make_answer(request.version(), request.keep_alive(), status, "text/plain; charset=utf-8", std::string(text));
}

// Takes version and keep_alive instead of the request head, since the command route also calls it
// after the body has been read. Invalid UTF-8 in a result is replaced, where the default handler
// would throw.
HttpAnswer json_answer(unsigned version, bool keep_alive, const ToolResult& result) {
    return make_answer(version, keep_alive, static_cast<http::status>(result.status), "application/json",
                       result.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Decodes %XX pairs and leaves a malformed one as it stands: "a%20b" becomes "a b", while "100%"
// and "%zz" stay unchanged. Returns nothing if the decoded bytes aren't valid UTF-8.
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
        // Two more characters must follow the percent sign. "%41" has them (0 + 2 < 3), "%4"
        // doesn't and is copied as text.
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
    // Checked on the whole result, since one character may come from several pairs, such as
    // "%C3%A9".
    if (!core::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// A checked view file: 200 with the whole file or 206 with one range,
// streamed from the open file.
HttpAnswer file_answer(const HttpRequestHead& request, const ViewFile& file) {
    // The open descriptor belongs to this function until it is put into the answer, so a return
    // added before that point must close it.
    auto opened = open_view_file(file);
    if (!opened) return text_answer(request, http::status::not_found, "not found");

    std::optional<ByteRange> range;
    if (auto header = request.find(http::field::range); header != request.end())
        range = parse_byte_range(std::string_view(header->value().data(), header->value().size()), opened->size);
    std::uint64_t start = 0;
    // Empty when the size isn't known; the answer then carries no length.
    std::optional<std::uint64_t> length = opened->size;
    if (range) {
        if (::lseek(opened->fd, static_cast<off_t>(range->start), SEEK_SET) < 0) {
            ::close(opened->fd);
            return text_answer(request, http::status::internal_server_error, "read failed");
        }
        start = range->start;
        // Both ends of a range are inclusive: 0 to 99 is 100 bytes.
        length = range->end - range->start + 1;
    }

    HttpAnswer answer;
    auto& response = answer.message;
    response =
        platform::HttpResponseMessage{range ? http::status::partial_content : http::status::ok, request.version()};
    response.set(http::field::content_type, std::string(view_content_type(file.path.filename().native())));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set(http::field::accept_ranges, "bytes");
    // A range exists only if the size was known, because parse_byte_range returns none otherwise.
    // That makes reading opened->size here valid.
    if (range)
        response.set(http::field::content_range, "bytes " + std::to_string(range->start) + "-" +
                                                     std::to_string(range->end) + "/" + std::to_string(*opened->size));
    if (length) response.content_length(*length);
    // Without a size the body runs until the connection closes.
    response.keep_alive(request.keep_alive() && length.has_value());
    // From here the descriptor travels with the answer, so it isn't closed here.
    answer.file = platform::HttpFileBody{opened->fd, start, length};
    // A HEAD request gets the same headers as GET, including the length.
    answer.head_only = request.method() == http::verb::head;
    return answer;
}

// Checks method and token on the request head alone and asks for the body last, so a caller
// without a valid token is answered before a body is read for it.
HttpStep panel_command_step(const PanelRoutes& routes, const HttpRequestHead& request) {
    const unsigned version = request.version();
    const bool keep_alive = request.keep_alive();
    if (request.method() != http::verb::post)
        return json_answer(version, keep_alive, tool_error("method_not_allowed", "Use POST.", 405));
    std::optional<std::string> agent;
    CallerToken token = CallerToken::Process;
    if (auto auth = request.find(http::field::authorization); auth != request.end()) {
        std::string_view value(auth->value().data(), auth->value().size());
        // "Bearer " is 7 characters long. Asking for more than 7 keeps an empty token from being
        // looked up.
        if (value.size() > 7 && value.starts_with("Bearer ")) {
            agent = agent_for_token(*routes.session, value.substr(7));
            if (is_action_token(*routes.session, value.substr(7))) token = CallerToken::OneAction;
        }
    }
    if (!agent)
        return json_answer(version, keep_alive,
                           tool_error("authentication_required", "Not an agent of this pellora session.", 401));

    // The callback runs after this function has returned, so it holds its own copies and no
    // reference to `request` or `routes`. Its shared pointer keeps the session alive until the
    // command is done.
    return platform::HttpReadBody{
        body_limit, [session = routes.session, agent = std::move(*agent), token, version,
                     keep_alive](std::expected<std::string, platform::HttpBodyFailure> body) {
            // When the body couldn't be read in full, the connection isn't kept: leftover bytes
            // could be taken for the next request. The JSON errors further down come after a
            // complete body, so they may keep it.
            if (!body && body.error() == platform::HttpBodyFailure::TooLarge)
                return json_answer(version, false,
                                   tool_error("payload_too_large", "The request is larger than 256 KB.", 413));
            if (!body) return json_answer(version, false, tool_error("usage", "Could not read the request.", 400));
            // Bounded, since commands copy what an agent sends and a deeper
            // value could run a thread out of stack.
            auto decoded = core::parse_bounded_json(*body);
            if (!decoded && decoded.error().kind == core::JsonReadFailure::Kind::TooDeep)
                return json_answer(version, keep_alive,
                                   tool_error("usage", "The request nests deeper than 128 levels.", 400));
            if (!decoded)
                return json_answer(version, keep_alive, tool_error("usage", "The request body is not JSON.", 400));
            return json_answer(version, keep_alive, handle_panel_command(session, agent, std::move(*decoded), token));
        }};
}

// Splits a path of the form /v/token/file. In "/v/ab12/site/index.html" the search from index 3
// finds the slash at 7, so the token is "ab12" and the file "site/index.html". The token is
// compared before the method, so a wrong one gets 403 whatever the method.
HttpStep view_step(const PanelRoutes& routes, const HttpRequestHead& request, std::string_view path) {
    auto slash = path.find('/', 3);
    if (slash == std::string_view::npos) return text_answer(request, http::status::not_found, "not found");
    if (!same_secret(path.substr(3, slash - 3), routes.view_token))
        return text_answer(request, http::status::forbidden, "forbidden");
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return text_answer(request, http::status::method_not_allowed, "method not allowed");
    // Decoded after the split, so an encoded slash can't move the end of the token. A name that
    // doesn't decode to UTF-8 gets the same 404 as a missing file.
    auto relative = percent_decode_lenient(path.substr(slash + 1));
    std::optional<ViewFile> file;
    if (relative) file = find_view_file(routes.session->folder, *relative);
    if (!file) return text_answer(request, http::status::not_found, "not found");
    return file_answer(request, *file);
}

// Host first, then the route's own checks in their order.
HttpStep panel_step(const PanelRoutes& routes, const HttpRequestHead& request) {
    // The header must match exactly, port included; even "localhost" with the right port gets 421.
    // A web page loaded under another name that resolves to this machine sends that name as Host
    // and is turned away here.
    std::string expected_host = "127.0.0.1:" + std::to_string(routes.port);
    auto host = request.find(http::field::host);
    if (host == request.end() || std::string_view(host->value().data(), host->value().size()) != expected_host)
        return text_answer(request, http::status::misdirected_request, "wrong host");

    std::string_view target(request.target().data(), request.target().size());
    // The query is cut off before any decoding, so a "%3F" in a file name stays part of the name.
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (path == "/api/panel") return panel_command_step(routes, request);
    if (path.starts_with("/v/")) return view_step(routes, request, path);
    return text_answer(request, http::status::not_found, "not found");
}

// The returned function owns its copy of the routes, and with it a shared pointer to the session,
// for as long as the HTTP server keeps it.
platform::HttpRoute panel_route(PanelRoutes routes) {
    return [routes = std::move(routes)](const HttpRequestHead& request) { return panel_step(routes, request); };
}

}  // namespace

// Ties the HTTP server to the threads that run it and keeps the view token for building the page's
// address. start() is called once with a bound listener. stop() may be called again, since threads
// already joined are skipped; the destructor relies on this.
class PanelServer {
public:
    explicit PanelServer(PanelRoutes routes)
        : m_token(routes.view_token), m_http(panel_route(std::move(routes)), panel_limits) {}
    ~PanelServer() { stop(); }

    // Takes the listener over and runs the request threads; on failure the
    // threads already started are stopped again.
    [[nodiscard]] std::error_code start(int listener) {
        if (auto failed = m_http.listen(listener)) return failed;
        try {
            // Creating a thread may throw when the system has no room for another. Those already
            // running must be joined before returning, because destroying a joinable std::thread
            // ends the process.
            for (std::size_t i = 0; i < worker_count; ++i) m_workers.emplace_back([this] { m_http.run(); });
        } catch (const std::system_error& error) {
            stop();
            return error.code();
        }
        return {};
    }

    // Waits for no client: every connection is dropped, and only a request
    // thread busy in a panel command is waited for.
    void stop() {
        // The order counts: the server is told to stop so that run() returns in the threads, then
        // they are joined, and the connections are closed once no thread works on them.
        m_http.stop();
        for (auto& worker : m_workers)
            if (worker.joinable()) worker.join();
        m_http.close_all();
    }

    const std::string& token() const { return m_token; }

private:
    // Must stay declared before m_http. Members are initialised in this order, and the constructor
    // copies the token out of `routes` before moving `routes` into m_http.
    std::string m_token;
    platform::LoopbackHttpServer m_http;
    std::vector<std::thread> m_workers;
};

// Compares without stopping at the first difference, so the time taken doesn't show how many
// leading bytes matched. Differing bits gather in `diff`: "ab" against "ac" leaves 1. A difference
// in length returns at once.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Goes through the whole table even after a match, so the time doesn't depend on where the token
// stands. The first match wins, and the agent's id is returned as a copy because the lock ends
// with the call.
std::optional<std::string> agent_for_token(const OpenSession& session, std::string_view token) {
    std::optional<std::string> found;
    std::lock_guard lock(session.agent_tokens_lock);
    for (const auto& [stored, agent] : session.agent_tokens)
        if (same_secret(stored, token) && !found) found = agent;
    return found;
}

// Chooses by the text after the last dot, ignoring ASCII case: "page.HTML" is HTML, "a.tar.gz" is
// looked up as "gz" and falls to the default. A name whose only dot comes first, such as ".html",
// counts as having no extension.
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

// Reads a single range and returns inclusive ends that lie within the file. With a size of 1000,
// "bytes=0-99" gives 0 to 99, "bytes=900-" gives 900 to 999 and "bytes=-200" gives 800 to 999. For
// anything it can't use it returns nothing, and file_answer then sends the whole file with 200.
std::optional<ByteRange> parse_byte_range(std::string_view header, std::optional<std::uint64_t> size) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    std::string_view rest = header.substr(6);
    // A list of ranges isn't supported. An empty file is ruled out here because *size - 1 below
    // would wrap around.
    if (rest.find(',') != std::string_view::npos || !size || *size == 0) return std::nullopt;
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        if (text.empty()) return std::nullopt;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be digits that fit 64 bits: "5x" stops short of the end, and too
        // large a number sets `ec`.
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    std::string_view first = rest.substr(0, dash), second = rest.substr(dash + 1);
    ByteRange range;
    if (first.empty()) {
        auto n = number(second);
        if (!n) return std::nullopt;
        // The last n bytes. If n is larger than the file, the start is 0 instead of wrapping below
        // it.
        range = {*n > *size ? 0 : *size - *n, *size - 1};
    } else {
        auto start = number(first);
        if (!start) return std::nullopt;
        std::uint64_t end = *size - 1;
        if (!second.empty()) {
            auto last = number(second);
            if (!last) return std::nullopt;
            // An end past the file is cut to its last byte: "900-5000" of 1000 bytes becomes 900
            // to 999.
            end = std::min(*last, *size - 1);
        }
        range = {*start, end};
    }
    // Catches a start at or past the end ("1000-" of 1000 bytes), reversed ends ("5-2") and a
    // suffix of none: "-0" gives start 1000 and end 999.
    if (range.start >= *size || range.end < range.start) return std::nullopt;
    return range;
}

// Serves an already connected descriptor with the same routes and limits, on the caller's thread
// and without a PanelServer. It blocks until run() returns.
void serve_panel_connection(const PanelRoutes& routes, int fd) {
    platform::LoopbackHttpServer server(panel_route(routes), panel_limits);
    if (server.adopt(fd)) return;
    server.run();
}

// Starts a server for the session and replaces the one it may already have. The addresses are set
// only after the new server has started, so a failed start leaves the old addresses and the old
// server in place.
core::CommandResult<void> start_panel_server(const std::shared_ptr<OpenSession>& session) {
    auto listener = platform::bind_loopback_listener();
    if (!listener) return std::unexpected(core::io_error_value(listener.error()));
    auto port = platform::bound_port(*listener);
    // The port has to be known before the routes are built, since the Host check and the published
    // addresses contain it. Up to start(), each failure closes the listener here.
    if (!port) {
        ::close(*listener);
        return std::unexpected(core::command_error("io", "no port"));
    }
    std::shared_ptr<PanelServer> server;
    try {
        server = std::make_shared<PanelServer>(PanelRoutes{session, *port, core::random_hex(16)});
    } catch (const std::system_error& error) {
        ::close(*listener);
        return std::unexpected(core::io_error_value(error.code()));
    }
    // start() takes the listener over, so it isn't closed here on failure.
    if (auto failed = server->start(*listener)) return std::unexpected(core::io_error_value(failed));
    std::string origin = "http://127.0.0.1:" + std::to_string(*port);
    // The second address is the base for view files; its "/v/" and token must keep the form
    // view_step takes apart.
    session->set_panel_addresses({origin, origin + "/v/" + server->token() + "/"});
    std::shared_ptr<PanelServer> dropped;
    {
        std::lock_guard lock(session->panel_server_lock);
        // Only the swap happens under the lock. Stopping the old server may wait for a running
        // command, which would hold up everyone else who needs the lock.
        dropped = std::exchange(session->panel_server, server);
    }
    if (dropped && dropped != server) dropped->stop();
    return {};
}

void stop_panel_server(OpenSession& session) {
    std::shared_ptr<PanelServer> server;
    {
        std::lock_guard lock(session.panel_server_lock);
        // Moving the pointer out leaves the session without a server, so a second call does
        // nothing. It also breaks the ownership loop in which the session holds the server and the
        // server's route holds the session.
        server = std::move(session.panel_server);
    }
    if (server) server->stop();
}

}  // namespace pellora::sessions
