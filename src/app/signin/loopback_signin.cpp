/*
 * Receives the browser's sign-in callback on a temporary HTTP server bound to 127.0.0.1. Starting
 * checks the state, binds a port, runs the server on a detached thread and records it in a single
 * slot guarded by a mutex. A request with the expected host, path and state gets the result page,
 * and after the send step the full callback address is emitted to the interface, which does the
 * rest of the sign-in. The server ends when its lifetime runs out, when it is stopped by port or
 * when a newer start replaces it.
 */
#include "app/signin/loopback_signin.hpp"

#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include "platform/app_handle.hpp"
#include "platform/http/loopback_http_server.hpp"
#include "platform/http/loopback_listener.hpp"

namespace pellora::app {
namespace {

namespace http = boost::beast::http;
using platform::HttpAnswer;
using platform::HttpRequestHead;

// Allows just what the result page uses, its inline style block and its data: logo. A script, form
// or linked file added to the page would be blocked until this policy changes with it.
constexpr const char* page_security_policy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";

// One browser needs a few connections; a page that can't be sent in 2 s
// is given up. No request body is ever read here.
const platform::HttpServerLimits listener_limits{
    .max_connections = 64,
    .idle_timeout = std::chrono::seconds(30),
    .head_deadline = std::chrono::seconds(15),
    .send_limit = std::chrono::seconds(2),
};

// The port is kept beside the server so that a stop request can tell whether it means this
// listener or an earlier one.
struct Registered {
    std::uint16_t port;
    std::shared_ptr<platform::LoopbackHttpServer> server;
};

// Guards the slot below, which start and stop may reach from different threads.
std::mutex current_loopback_listener_lock;
std::optional<Registered> current_loopback_listener;

// A bare status without a page. prepare_payload sets the length header from the empty body, so a
// client that keeps the connection open knows that the answer is complete.
HttpAnswer empty_answer(http::status status, const HttpRequestHead& request) {
    HttpAnswer answer;
    answer.message = platform::HttpResponseMessage{status, request.version()};
    answer.message.keep_alive(request.keep_alive());
    answer.message.prepare_payload();
    return answer;
}

struct Callback {
    std::string state;
    std::uint16_t port;
    std::shared_ptr<platform::AppHandle> app;

    HttpAnswer answer(const HttpRequestHead& request) const {
        auto host = request.find(http::field::host);
        std::string expected_host = "127.0.0.1:" + std::to_string(port);
        if (host == request.end() || host->value() != expected_host)
            return empty_answer(http::status::misdirected_request, request);

        std::string_view target(request.target().data(), request.target().size());
        auto question = target.find('?');
        std::string_view path = target.substr(0, question);
        std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

        int states = 0;
        bool state_matches = false, has_error = false;
        // Walks the pieces between "&" signs. For "code=x&state=abc" the starts are 0 and 7, and
        // the second piece counts one state and compares "abc". The comparison needs no
        // percent-decoding, since a valid state holds only characters that a URL carries
        // unescaped.
        for (std::size_t start = 0;;) {
            auto end = query.find('&', start);
            std::string_view piece = query.substr(start, end == std::string_view::npos ? end : end - start);
            if (piece.starts_with("state=")) {
                ++states;
                state_matches = piece.substr(6) == state;
            }
            // The name alone decides, so "error=" with an empty value also shows the failure page.
            if (piece.starts_with("error=")) has_error = true;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        // The state must occur exactly once. With "state=abc&state=abc" the count is 2 and the
        // answer is 404, although both values match.
        if (request.method() != http::verb::get || path != "/callback" || states != 1 || !state_matches)
            return empty_answer(http::status::not_found, request);

        HttpAnswer answer;
        auto& response = answer.message;
        response = platform::HttpResponseMessage{http::status::ok, request.version()};
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        response.set("Referrer-Policy", "no-referrer");
        response.set("Content-Security-Policy", page_security_policy);
        response.body() = loopback_result_page(has_error ? LoopbackOutcome::Failure : LoopbackOutcome::Success);
        response.keep_alive(request.keep_alive());
        // Has to follow the body assignment, because the length header is computed from the body.
        response.prepare_payload();
        // Whether or not the browser took the page, the address goes to the
        // interface.
        if (app)
            answer.after_send = [app = app,
                                 address = "http://127.0.0.1:" + std::to_string(port) + std::string(target)] {
                // The callback owns copies of the application handle and the address, as the
                // target is only a view into the request. The address keeps its whole query, so
                // the interface receives an error callback in the same way as a successful one.
                app->emit("auth-loopback", address);
                app->bring_main_window_forward();
            };
        return answer;
    }
};

}  // namespace

bool is_valid_loopback_state(std::string_view state) {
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
    // Checked before a port is bound, so a bad state has nothing to clean up.
    if (!is_valid_loopback_state(state)) return std::unexpected("invalid state");
    auto fd = platform::bind_loopback_listener();
    if (!fd) return std::unexpected(fd.error().message());
    auto port = platform::bound_port(*fd);
    if (!port) {
        ::close(*fd);
        return std::unexpected("listener has no port");
    }

    std::shared_ptr<platform::LoopbackHttpServer> server;
    try {
        // The handler holds its own copy of the state, the port and the application handle, so it
        // doesn't depend on this call's locals once the server runs.
        Callback callback{std::move(state), *port, std::move(app)};
        server = std::make_shared<platform::LoopbackHttpServer>(
            [callback = std::move(callback)](const HttpRequestHead& request) { return callback.answer(request); },
            listener_limits);
    } catch (const std::exception& error) {
        ::close(*fd);
        return std::unexpected(std::string(error.what()));
    }
    if (auto failed = server->listen(*fd)) return std::unexpected(failed.message());
    server->stop_after(lifetime);
    try {
        // The thread's end closes the port; the slot may keep the stopped
        // server until the next start or stop.
        std::thread([server] {
            // The thread's copy of the shared pointer keeps the server alive while run() is
            // active, even after the slot has let go of it.
            server->run();
            server->close_all();
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }

    std::lock_guard guard(current_loopback_listener_lock);
    // The older listener is stopped only now, when the new one is running. A start that failed
    // above has left it in place.
    if (current_loopback_listener) current_loopback_listener->server->stop();
    current_loopback_listener = Registered{*port, std::move(server)};
    return *port;
}

void stop_loopback_listener(std::uint16_t port) {
    std::lock_guard guard(current_loopback_listener_lock);
    // A late stop for an earlier port changes nothing: if 5000 was replaced by 5001, stopping 5000
    // leaves 5001 running.
    if (current_loopback_listener && current_loopback_listener->port == port) {
        current_loopback_listener->server->stop();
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
