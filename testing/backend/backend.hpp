#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace pellora::devbackend {

// One answer a test has asked for in place of whatever the route would say.
struct ScriptedAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type;             // empty with an empty body: no content at all
    std::chrono::milliseconds delay{0};   // before anything is sent
    std::string hold;                     // before anything is sent, until this name is released
    std::optional<std::size_t> cut_after; // announce the whole body, send only this many bytes…
    std::chrono::milliseconds stall{0};   // …then hold the connection this long and drop it
    int times = 1;                        // answers left; -1 answers until reset
};

using Captures = std::vector<std::string>;
using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&, const Captures&)>;

// The backend's in-memory world: its routes, the scripted answers waiting
// for them and the log of requests received. Route families register here
// (one file each, see routes.hpp) and reset their records through on_reset.
class Backend {
public:
    // Adds a route: method ("GET", "POST", …) and a regular expression that
    // must match the whole path; its groups reach the handler as captures.
    void route(std::string method, const std::string& pattern, RouteHandler handler);
    void on_reset(std::function<void()> forget);
    // A check every request but the controls passes before its route: true
    // when it answered the request itself (a refusal).
    using Guard = std::function<bool(const httplib::Request&, httplib::Response&)>;
    void guard(Guard check);

    // Hands every request of the server to this backend.
    void install(httplib::Server& server);

    void add_script(const std::string& method, const std::string& path, ScriptedAnswer answer);
    void reset();
    [[nodiscard]] nlohmann::json requests() const;

    // Waits that long, or less when the backend is reset meanwhile.
    void pause(std::chrono::milliseconds duration);
    // Lets the answers held under `name` go, now and until the next reset.
    void release(const std::string& name);

private:
    struct Route {
        std::string method;
        std::regex pattern;
        RouteHandler handler;
    };

    // Waits until `done` (called under the lock) holds, the backend is reset
    // or `longest` has passed.
    void wait_unless_reset(std::chrono::milliseconds longest, const std::function<bool()>& done);
    void handle(const httplib::Request& request, httplib::Response& response);
    void record(const httplib::Request& request);
    std::optional<ScriptedAnswer> take_script(const std::string& method, const std::string& path);
    void answer(const ScriptedAnswer& scripted, httplib::Response& response);

    std::vector<Route> m_routes;
    std::vector<std::function<void()>> m_forgetters;
    std::vector<Guard> m_guards;

    mutable std::mutex m_lock;
    std::condition_variable m_woken;
    std::uint64_t m_generation = 0;
    std::set<std::string> m_released;
    std::map<std::pair<std::string, std::string>, std::deque<ScriptedAnswer>> m_scripts;
    nlohmann::json m_requests = nlohmann::json::array();
};

// Adds the CORS headers a browser page served from the app or a local
// development server needs; false when the request's Origin isn't one of those.
bool add_cors_headers(const httplib::Request& request, httplib::Response& response);
void answer_preflight(const httplib::Request& request, httplib::Response& response);

void answer_json(httplib::Response& response, int status, const nlohmann::json& body);
void answer_error(httplib::Response& response, int status, const std::string& code, const std::string& message);

std::string base64_encode(std::string_view bytes);
// "2026-01-31T12:00:00.000Z"
std::string iso_time(std::chrono::system_clock::time_point time);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pellora::devbackend
