/*
 * Answers HTTP requests from registered routes or from answers scripted in advance, and keeps a
 * log of what it received. Every request but OPTIONS passes through one handler: it is logged,
 * then a scripted answer, a guard or the first matching route responds, in that order; control
 * paths go straight to the routes. One mutex covers the log, scripts, released names and reset
 * generation, and a condition variable wakes answers waiting on a delay or hold. Routes, guards
 * and reset callbacks are read without that mutex, so register them before serving starts. The
 * free functions below build CORS, JSON, base64 and time output.
 */
#include "backend.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "core/text.hpp"

namespace pellora::devbackend {

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 may have.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// cpp-httplib files the peer's addresses among the request headers.
bool added_by_server(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

// Patterns are compiled here once, so a malformed one throws std::regex_error at registration.
// Routes are tried in registration order, and the earlier of two overlapping patterns wins.
void Backend::route(std::string method, const std::string& pattern, RouteHandler handler) {
    m_routes.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

void Backend::on_reset(std::function<void()> forget) { m_forgetters.push_back(std::move(forget)); }

void Backend::guard(Guard check) { m_guards.push_back(std::move(check)); }

// The handlers capture this, so the backend has to outlive the server's use of them.
void Backend::install(httplib::Server& server) {
    auto all = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server.Get(".*", all);
    server.Post(".*", all);
    server.Put(".*", all);
    server.Patch(".*", all);
    server.Delete(".*", all);
    server.Options(".*", [](const httplib::Request& request, httplib::Response& response) {
        answer_preflight(request, response);
    });
}

void Backend::handle(const httplib::Request& request, httplib::Response& response) {
    // Set before any branch, so that scripted answers, refusals and the 404 carry the CORS headers
    // too; without them a browser page couldn't read those answers.
    add_cors_headers(request, response);
    bool control = request.path.starts_with("/__control/");
    // Control requests stay out of the log and can't use up a script or be refused by a guard.
    if (!control) {
        record(request);
        if (auto scripted = take_script(request.method, request.path)) {
            answer(*scripted, response);
            return;
        }
        for (const auto& check : m_guards)
            if (check(request, response)) return;
    }
    for (const auto& route : m_routes) {
        std::smatch match;
        if (route.method != request.method || !std::regex_match(request.path, match, route.pattern)) continue;
        Captures captures;
        // Group 0 is the whole path, so captures start at 1. A group that took no part in the
        // match becomes an empty string, which keeps the positions of the others.
        for (std::size_t i = 1; i < match.size(); ++i) captures.push_back(match[i].str());
        route.handler(request, response, captures);
        return;
    }
    answer_error(response, 404, "not_found", "No route for " + request.method + " " + request.path + ".");
}

void Backend::record(const httplib::Request& request) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) {
        if (added_by_server(name)) continue;
        // Names are lowercased so lookups in the log don't depend on the sender's spelling.
        // Repeated headers are joined: values a and b under one name become "a, b".
        auto& slot = headers[lower(name)];
        slot = slot.is_null() ? value : slot.get<std::string>() + ", " + value;
    }
    nlohmann::json entry{{"method", request.method},
                         {"path", request.path},
                         {"target", request.target},
                         {"headers", std::move(headers)}};
    // nlohmann's dump throws on invalid UTF-8 by default, so a binary body is logged as base64
    // under a key of its own.
    if (core::is_valid_utf8(request.body))
        entry["body"] = request.body;
    else
        entry["bodyBase64"] = base64_encode(request.body);
    std::lock_guard guard(m_lock);
    m_requests.push_back(std::move(entry));
}

void Backend::add_script(const std::string& method, const std::string& path, ScriptedAnswer answer) {
    std::lock_guard guard(m_lock);
    // Scripts for the same method and path queue up and are used in the order they were added.
    m_scripts[{method, path}].push_back(std::move(answer));
}

std::optional<ScriptedAnswer> Backend::take_script(const std::string& method, const std::string& path) {
    std::lock_guard guard(m_lock);
    auto found = m_scripts.find({method, path});
    if (found == m_scripts.end() || found->second.empty()) return std::nullopt;
    auto& queue = found->second;
    // Copied first, because the pop below may destroy the queue's front. With times 2, the first
    // take leaves 1 and the second reaches 0 and removes it; -1 fails the greater-than-zero test
    // and so stays at the front until a reset.
    ScriptedAnswer answer = queue.front();
    if (queue.front().times > 0 && --queue.front().times == 0) queue.pop_front();
    return answer;
}

void Backend::answer(const ScriptedAnswer& scripted, httplib::Response& response) {
    // The delay runs in full before the hold is looked at, so the two add up.
    pause(scripted.delay);
    // Bounded, so that a test that never releases it can't hang a server thread.
    if (!scripted.hold.empty())
        wait_unless_reset(std::chrono::minutes(2), [&] { return m_released.contains(scripted.hold); });
    response.status = scripted.status;
    for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
    if (scripted.cut_after) {
        std::size_t sent = std::min(*scripted.cut_after, scripted.body.size());
        // Announces the full body length but sends only the first part: a 10-byte body with
        // cut_after 4 promises 10 bytes and delivers 4. The body is captured by value because the
        // server calls the provider after this function has returned.
        response.set_content_provider(
            scripted.body.size(), scripted.content_type,
            [this, body = scripted.body, sent, stall = scripted.stall](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write(body.data(), sent);
                pause(stall);
                return false;  // drops the connection short of the announced length
            });
    } else if (!scripted.body.empty() || !scripted.content_type.empty()) {
        response.set_content(scripted.body, scripted.content_type);
    }
}

void Backend::reset() {
    {
        // The generation changes under the lock, so each waiter sees it when it wakes. The reset
        // callbacks run after the lock is released and may call back into the backend.
        std::lock_guard guard(m_lock);
        m_scripts.clear();
        m_released.clear();
        m_requests = nlohmann::json::array();
        ++m_generation;
    }
    m_woken.notify_all();
    for (const auto& forget : m_forgetters) forget();
}

nlohmann::json Backend::requests() const {
    std::lock_guard guard(m_lock);
    return m_requests;
}

void Backend::release(const std::string& name) {
    {
        std::lock_guard guard(m_lock);
        m_released.insert(name);
    }
    m_woken.notify_all();
}

void Backend::pause(std::chrono::milliseconds duration) {
    // The condition never holds, so just the timeout or a reset ends the wait.
    if (duration.count() > 0) wait_unless_reset(duration, [] { return false; });
}

void Backend::wait_unless_reset(std::chrono::milliseconds longest, const std::function<bool()>& done) {
    std::unique_lock guard(m_lock);
    // Remembering the generation lets a waiter tell a reset from a spurious wake-up or the release
    // of another name. The condition is also tested before the first wait, so a name released
    // earlier doesn't block at all.
    auto generation = m_generation;
    m_woken.wait_for(guard, longest, [&] { return m_generation != generation || done(); });
}

bool add_cors_headers(const httplib::Request& request, httplib::Response& response) {
    static const std::regex allowed(R"((app://localhost|http://(localhost|127\.0\.0\.1)(:[0-9]{1,5})?))");
    std::string origin = request.get_header_value("Origin");
    if (origin.empty() || !std::regex_match(origin, allowed)) return false;
    response.set_header("Access-Control-Allow-Origin", origin);
    response.set_header("Access-Control-Expose-Headers", "Retry-After");
    // The answer depends on the Origin sent, so caches must not reuse it for another one.
    response.set_header("Vary", "Origin");
    return true;
}

void answer_preflight(const httplib::Request& request, httplib::Response& response) {
    response.status = 204;
    // An origin outside the list still gets the 204, but without the headers a browser needs to go
    // on with the real request.
    if (!add_cors_headers(request, response)) return;
    response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    std::string asked = request.get_header_value("Access-Control-Request-Headers");
    response.set_header("Access-Control-Allow-Headers",
                        asked.empty() ? "Authorization, Content-Type, Accept" : asked);
    response.set_header("Access-Control-Max-Age", "600");
}

void answer_json(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void answer_error(httplib::Response& response, int status, const std::string& code, const std::string& message) {
    answer_json(response, status, {{"error", code}, {"message", message}});
}

namespace {
constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Packs up to three bytes into 24 bits and reads them back as four 6-bit indexes. The
        // single byte "M" (0x4D) gives indexes 19 and 16, then two pad signs: "TQ==".
        std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
        out += base64_alphabet[(chunk >> 18) & 63];
        out += base64_alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? base64_alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? base64_alphabet[chunk & 63] : '=';
    }
    return out;
}

// Stops at the first pad sign and also accepts text without padding. A character outside the
// alphabet, white space included, fails the whole decode.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        auto value = base64_alphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // One leftover character holds just 6 bits, too few for a byte. Two hold 12, of which the low
    // 4 are dropped: "TQ" is 19 * 64 + 16 = 1232, and shifted right by 4 that is 77, "M". Three
    // hold 18 and drop 2.
    if (count == 1) return std::nullopt;
    if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
    if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    }
    return out;
}

}  // namespace pellora::devbackend

namespace pellora::devbackend {

std::string iso_time(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime has no field for milliseconds, so they are written over its terminating zero: 1500
    // ms after the epoch ends in "00:00:01.500Z".
    std::snprintf(text + size, sizeof text - size, ".%03dZ", static_cast<int>(millis));
    return text;
}

}  // namespace pellora::devbackend
