// Sign-ins seen as devices: the list and sign-out of each, the sign-in the
// desktop application opens for a session's agents, and command-line sign-in
// requests that the person approves or denies by their code while the
// command line that asked polls for the outcome.
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "core/random.hpp"
#include "routes.hpp"

namespace pellora::devbackend {

using nlohmann::json;
using SystemClock = std::chrono::system_clock;

namespace {

// Twenty uppercase letters without vowels, Y or digits. Codes built from them satisfy the
// [A-Za-z]{8} pattern in the routes below.
constexpr std::string_view consonants = "BCDFGHJKLMNPQRSTVWXZ";
constexpr auto request_lifetime = std::chrono::minutes(10);
// Applies per user over a sliding minute, and only to lookups that ask to be counted.
constexpr std::size_t lookups_per_minute = 10;
constexpr int poll_interval_seconds = 1;

// One command-line sign-in request. Its status moves from pending to approved or denied once; the
// passing of time never changes it, so expiry is worked out from expires on each use.
struct CliRequest {
    json requester = json::object();
    SystemClock::time_point requested = SystemClock::now();
    // Computed from requested, which must stay declared above it because members are initialized
    // in declaration order.
    SystemClock::time_point expires = requested + request_lifetime;
    std::string status = "pending";  // pending, approved, denied
    std::string sign_in_id;          // once approved
    std::string device_code;         // what the command line that asked polls with
    // Null both before approval and after pickup; only together with the approved status does null
    // mean that the sign-in was already handed over.
    json opened;                     // the approved sign-in until that command line picks it up
};

// State shared by the handlers of this file. Hold the lock for every access to either map and for
// as long as a reference into one is in use.
struct DevicesWorld {
    std::mutex lock;
    std::map<std::string, CliRequest> requests;  // by the 8 letters
    std::map<std::string, std::deque<SystemClock::time_point>> lookups;  // by user id

    void reset() {
        std::lock_guard guard(lock);
        requests.clear();
        lookups.clear();
    }
};

// Turns each pair of hex digits into one letter by its remainder modulo 20: "1f" is 31, 31 % 20 is
// 11, and index 11 is P. Uniqueness isn't checked here, so a caller that needs it must compare
// with the stored requests.
std::string new_code() {
    std::string hex = core::random_hex(8);
    std::string code;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        code += consonants[std::stoul(hex.substr(i, 2), nullptr, 16) % consonants.size()];
    return code;
}

// For display only: BCDFGHJK becomes BCDF-GHJK, while the map keys and the route patterns use the
// form without the dash. The code needs at least four characters, since substr throws when it
// starts past the end.
std::string dashed(const std::string& code) { return code.substr(0, 4) + "-" + code.substr(4); }

// Keeps a missing header (nullopt) apart from one sent with an empty value (an empty string).
std::optional<std::string> optional_header(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) return std::nullopt;
    return request.get_header_value(name);
}

// Unknown user agents and addresses are left out rather than sent as null. The caller decides
// whether this is the current device, by comparing ids.
json device_json(const SignInView& view, bool current) {
    json device = {{"id", view.id},
                   {"client", view.origin.client},
                   {"startedAt", iso_time(view.started)},
                   {"lastActiveAt", iso_time(view.last_active)},
                   {"current", current}};
    if (view.origin.user_agent) device["userAgent"] = *view.origin.user_agent;
    if (view.origin.ip) device["ip"] = *view.origin.ip;
    return device;
}

}  // namespace

// A command-line sign-in passes through several of these routes: the device route stores a pending
// request, the person looks it up and decides it by its code, and the token route hands the opened
// sign-in to the poller. The state sits behind a shared_ptr copied into the handlers, so it
// outlives this call, and accounts is captured by value for the same reason.
void add_devices_routes(Backend& backend, const Accounts& accounts) {
    auto world = std::make_shared<DevicesWorld>();
    backend.on_reset([world] { world->reset(); });

    backend.route("POST", "/auth/cli/sessions", [accounts](const httplib::Request& request, httplib::Response& response,
                                                           const Captures&) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        // The sign-in is opened at once for the user behind the bearer, with no code to approve.
        // It is recorded with the client "cli" and with the user agent and address of this very
        // request.
        json answer = accounts.open_sign_in((*user)["id"], {"cli", optional_header(request, "User-Agent"), request.remote_addr});
        answer_json(response, 201, answer);
    });

    backend.route("GET", "/auth/sessions", [accounts](const httplib::Request& request, httplib::Response& response,
                                                      const Captures&) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "unauthorized", "Sign in to continue.");
        // May be empty, in which case no entry in the list is marked as current.
        auto current = accounts.bearer_sign_in(request);
        auto views = accounts.sign_ins_of((*user)["id"]);
        // Most recently active first.
        std::ranges::sort(views, [](const auto& a, const auto& b) { return a.last_active > b.last_active; });
        json sessions = json::array();
        for (const auto& view : views) sessions.push_back(device_json(view, current && *current == view.id));
        answer_json(response, 200, {{"sessions", sessions}});
    });

    backend.route("DELETE", "/auth/sessions/([^/]+)", [accounts](const httplib::Request& request,
                                                                 httplib::Response& response, const Captures& captures) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "unauthorized", "Sign in to continue.");
        // The user's id goes along with the sign-in id, and a false result is answered as not
        // found.
        if (!accounts.end_sign_in_of((*user)["id"], captures[0]))
            return answer_error(response, 404, "not_found", "No such sign-in.");
        response.status = 204;
    });

    // Looks up a waiting request for the caller; answers and returns nothing on any failure.
    auto pending = [world, accounts](const httplib::Request& request, httplib::Response& response,
                                     const std::string& code, bool counts) -> std::optional<json> {
        auto user = accounts.bearer_user(request);
        if (!user) {
            answer_error(response, 401, "unauthorized", "Sign in to continue.");
            return std::nullopt;
        }
        // Held until the lambda returns. The mutex isn't recursive, so callers must not hold it
        // when they call this, and may take it again afterwards.
        std::lock_guard guard(world->lock);
        // Reading a code by GET counts towards the limit; approving or denying it doesn't.
        if (counts) {
            // The first lookup by a user creates an empty queue here. Times are appended in order,
            // so the oldest is at the front and expired ones can be dropped from there.
            auto& tries = world->lookups[(*user)["id"]];
            auto now = SystemClock::now();
            while (!tries.empty() && now - tries.front() > std::chrono::minutes(1)) tries.pop_front();
            // With ten lookups in the past minute, the eleventh is refused. A refused try isn't
            // recorded, so repeating it doesn't lengthen the wait.
            if (tries.size() >= lookups_per_minute) {
                response.set_header("Retry-After", "60");
                answer_error(response, 429, "rate_limited", "Too many codes tried. Wait a minute.");
                return std::nullopt;
            }
            // Recorded before the search, so codes that don't exist use up the allowance just like
            // those that do.
            tries.push_back(now);
        }
        auto found = world->requests.find(code);
        if (found == world->requests.end()) {
            answer_error(response, 404, "cli_request_not_found", "No waiting sign-in has that code.");
            return std::nullopt;
        }
        const CliRequest& waiting = found->second;
        // Tested before expiry, so a decided code answers 409 with its outcome even after its time
        // has run out.
        if (waiting.status != "pending") {
            answer_json(response, 409,
                        {{"error", "cli_request_decided"},
                         {"message", "This code was already decided."},
                         {"details", {{"status", waiting.status}}}});
            return std::nullopt;
        }
        // A request counts as expired from the exact moment of expires, not just after it.
        if (waiting.expires <= SystemClock::now()) {
            answer_error(response, 410, "cli_request_expired", "This code expired.");
            return std::nullopt;
        }
        // Everything is copied into a new object, so the caller can use it after the lock is
        // released. userId is there for the decision handlers.
        return json{{"userCode", dashed(code)},
                    {"requester", waiting.requester},
                    {"requestedAt", iso_time(waiting.requested)},
                    {"expiresAt", iso_time(waiting.expires)},
                    {"account", {{"email", (*user)["email"]}}},
                    {"userId", (*user)["id"]}};
    };

    backend.route("GET", "/auth/cli/requests/([A-Za-z]{8})", [pending](const httplib::Request& request,
                                                                      httplib::Response& response, const Captures& captures) {
        // On failure the answer has already been written, so there is nothing to do in that case.
        if (auto found = pending(request, response, captures[0], true)) {
            // Needed only inside the backend; the person's view of the request goes out without
            // it.
            found->erase("userId");
            answer_json(response, 200, *found);
        }
    });

    // Registers two routes with the same handler. Each captures its own copy of decision, because
    // the loop variable is gone by the time a request arrives.
    for (std::string decision : {"approve", "deny"})
        backend.route("POST", "/auth/cli/requests/([A-Za-z]{8})/" + decision,
                      [pending, world, accounts, decision](const httplib::Request& request, httplib::Response& response,
                                                           const Captures& captures) {
            // Refuses codes that are unknown, decided or expired, so only a pending request gets
            // past this point.
            auto found = pending(request, response, captures[0], false);
            if (!found) return;
            std::lock_guard guard(world->lock);
            auto& waiting = world->requests.at(captures[0]);
            if (decision == "deny") {
                waiting.status = "denied";
            } else {
                waiting.status = "approved";
                // The requester may come from the control route, which stores any JSON object, so
                // each field is used only if it is present and a string.
                std::optional<std::string> agent;
                if (auto ua = waiting.requester.find("userAgent"); ua != waiting.requester.end() && ua->is_string())
                    agent = ua->get<std::string>();
                std::optional<std::string> ip;
                if (auto at = waiting.requester.find("ip"); at != waiting.requester.end() && at->is_string())
                    ip = at->get<std::string>();
                // The sign-in belongs to the person who approved, but carries the user agent and
                // address of the command line that asked, not those of the approving request. It
                // is parked here until the token route collects it.
                waiting.opened = accounts.open_sign_in((*found)["userId"], {"cli", agent, ip});
                // Kept separately because opened is emptied at pickup, while the control route
                // still reports this id afterwards.
                waiting.sign_in_id = waiting.opened["session"]["id"];
            }
            answer_json(response, 200, {{"ok", true}});
        });

    // A command line asks to sign in: the person approves its code in the
    // app, while the command line polls with its device code (never shown).
    backend.route("POST", "/auth/cli/device", [world](const httplib::Request& request, httplib::Response& response,
                                                      const Captures&) {
        // An empty body counts as an empty object. Malformed JSON is discarded without throwing
        // and fails the object test below.
        json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
        if (!body.is_object()) return answer_error(response, 400, "invalid_input", "The body must be a JSON object.");
        CliRequest waiting;
        // Only non-empty strings are copied. A missing field, a number or "" is skipped without an
        // error, so the requester shows just what was usefully given.
        for (const char* field : {"clientName", "clientVersion", "hostname"})
            if (auto value = body.find(field); value != body.end() && value->is_string() && !value->get<std::string>().empty())
                waiting.requester[field] = *value;
        if (auto agent = optional_header(request, "User-Agent")) waiting.requester["userAgent"] = *agent;
        // Taken from the connection, not from the body.
        waiting.requester["ip"] = request.remote_addr;
        waiting.device_code = core::random_hex(32);
        std::string code = new_code();
        // Taken before the uniqueness loop, so no other request can claim the code between the
        // check and the insertion.
        std::lock_guard guard(world->lock);
        while (world->requests.contains(code)) code = new_code();
        // Stored as a copy, since the answer below still reads the device code from waiting.
        world->requests[code] = waiting;
        // The lifetime goes out in seconds, so ten minutes becomes 600, and the poll interval is 1
        // second.
        answer_json(response, 201,
                    {{"deviceCode", waiting.device_code},
                     {"userCode", dashed(code)},
                     {"expiresIn", std::chrono::duration_cast<std::chrono::seconds>(request_lifetime).count()},
                     {"interval", poll_interval_seconds}});
    });

    backend.route("POST", "/auth/cli/device/token", [world](const httplib::Request& request, httplib::Response& response,
                                                            const Captures&) {
        json body = json::parse(request.body, nullptr, false);
        const std::string device_code = body.is_object() ? body.value("deviceCode", "") : "";
        std::lock_guard guard(world->lock);
        // The map is keyed by user code, so finding a device code means scanning it. An empty code
        // must never match: requests made through the control route have an empty device_code and
        // would otherwise be found by a poll that sends none.
        auto found = std::ranges::find_if(world->requests, [&](const auto& entry) {
            return !device_code.empty() && entry.second.device_code == device_code;
        });
        if (found == world->requests.end())
            return answer_error(response, 400, "invalid_grant", "No sign-in waits under this device code.");
        CliRequest& waiting = found->second;
        // Decisions are looked at before expiry, so a sign-in approved in time can still be
        // collected after the request's lifetime ends.
        if (waiting.status == "denied") return answer_error(response, 403, "access_denied", "The person denied this sign-in.");
        if (waiting.status == "approved") {
            if (waiting.opened.is_null())
                return answer_error(response, 400, "invalid_grant", "This sign-in was already picked up.");
            // Handed out once. The entry stays in the map with opened set to null, so a second
            // poll gets "already picked up" rather than another copy.
            json opened = std::move(waiting.opened);
            waiting.opened = nullptr;
            return answer_json(response, 200, opened);
        }
        if (waiting.expires <= SystemClock::now()) return answer_error(response, 410, "cli_request_expired", "This code expired.");
        // Still undecided and within its time: the command line is expected to poll again.
        answer_error(response, 400, "authorization_pending", "The person hasn’t approved this code yet.");
    });

    // Controls: a command line asking to sign in, and what became of it.
    backend.route("POST", "/__control/auth/cli-requests", [world](const httplib::Request& request,
                                                                  httplib::Response& response, const Captures&) {
        json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
        if (!body.is_object()) return answer_error(response, 400, "bad_request", "The body must be a JSON object.");
        CliRequest waiting;
        // Stored whole, without the field filter of the device route, so a test can shape the
        // requester freely.
        if (auto requester = body.find("requester"); requester != body.end() && requester->is_object())
            waiting.requester = *requester;
        // Zero and negative values are accepted and give a request that has already expired: -5
        // puts expires five seconds before requested, so a lookup answers 410.
        if (auto seconds = body.find("expiresInSeconds"); seconds != body.end() && seconds->is_number_integer())
            waiting.expires = waiting.requested + std::chrono::seconds(seconds->get<long>());
        // A test may fix the code itself; otherwise a random one is used. Storing under a code
        // already in use replaces the earlier request.
        std::string code = body.value("code", new_code());
        std::lock_guard guard(world->lock);
        world->requests[code] = waiting;
        answer_json(response, 200, {{"code", code}, {"userCode", dashed(code)}});
    });

    backend.route("GET", "/__control/auth/cli-requests/([A-Za-z]{8})", [world](const httplib::Request&,
                                                                             httplib::Response& response, const Captures& captures) {
        std::lock_guard guard(world->lock);
        auto found = world->requests.find(captures[0]);
        if (found == world->requests.end()) return answer_error(response, 404, "not_found", "No such request.");
        // sessionId is null until approval. An expired request that nobody decided still reads as
        // pending here, since this route doesn't look at the time.
        answer_json(response, 200,
                    {{"status", found->second.status},
                     {"sessionId", found->second.sign_in_id.empty() ? json(nullptr) : json(found->second.sign_in_id)}});
    });
}

}  // namespace pellora::devbackend
