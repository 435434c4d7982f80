/*
 * Common ground for the social routes: the gate in front of their handlers, the reading of bodies
 * and limits, the 409 answers and the JSON shapes of the records. A handler wrapped by
 * social_route runs with the world locked, so the helpers here touch the maps without locking. The
 * token check and social_limit write the refusal themselves and report it through their result,
 * and the caller then stops.
 */
#include "social_world.hpp"

#include <charconv>

#include "backend.hpp"
#include "core/random.hpp"

namespace pellora::devbackend {

using nlohmann::json;

// Takes the lock itself, so it must not be called from a handler run by social_route: std::mutex
// is not recursive. One lock over all the clearing keeps a request from seeing destinations whose
// connections are already gone.
void SocialWorld::reset() {
    std::lock_guard guard(lock);
    connections.clear();
    destinations.clear();
    attempts.clear();
    links.clear();
    requests.clear();
    providers.reset();
    // next() gives 1 again after this, as in a new world.
    made = 0;
}

// Wall-clock milliseconds since 1970. The system clock can be set back, so a difference of two
// values is no reliable duration.
std::uint64_t social_now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::string social_now_text() { return iso_time(std::chrono::system_clock::now()); }

// Replaces both tokens together and ends the expiring state, so refuse_connection_tokens stops
// asking for a renewal. For id "c1" the access token is "at-c1-" and a random part. expires_at and
// lost stay as they were.
void new_tokens(SocialConnection& connection, const std::string& id) {
    connection.access_token = "at-" + id + "-" + core::random_hex(12);
    connection.refresh_token = "rt-" + id + "-" + core::random_hex(12);
    connection.expiring = false;
}

// An unknown expiry goes out as null, so the key is present either way.
json grant_of(const SocialConnection& connection) {
    return {{"accessToken", connection.access_token},
            {"refreshToken", connection.refresh_token},
            {"expiresAt", connection.expires_at ? json(*connection.expires_at) : json(nullptr)}};
}

json parse_social_body(const httplib::Request& request) {
    // With exceptions off, malformed text gives a discarded value, which is not an object. Bad
    // JSON, an empty body and an array such as [1] thus all become {}, and handlers can look up
    // keys without checking the type first.
    json body = json::parse(request.body, nullptr, false);
    return body.is_object() ? body : json::object();
}

void answer_conflict(httplib::Response& response, const std::string& code, const std::string& message, json details) {
    answer_json(response, 409, {{"error", code}, {"message", message}, {"details", std::move(details)}});
}

void answer_social_stale(httplib::Response& response, json latest) {
    answer_json(response, 409, {{"error", "version_conflict"}, {"details", {{"latest", std::move(latest)}}}});
}

// Expects {"connections": {id: {"accessToken": ...}}}. True means a 409 is already written and the
// caller must not answer again. The first refused connection in key order ends the walk, so one
// answer names one connection.
bool refuse_connection_tokens(SocialWorld& world, const json& credentials, httplib::Response& response) {
    const json connections = credentials.is_object() ? credentials.value("connections", json::object()) : json::object();
    if (!connections.is_object()) return false;
    for (const auto& [id, sent] : connections.items()) {
        auto found = world.connections.find(id);
        // Unknown ids and removed connections are passed over here, not refused.
        if (found == world.connections.end() || found->second.removed_at) continue;
        const SocialConnection& connection = found->second;
        // Comes before the token comparison, since renewing can't help once the grant is revoked;
        // it applies whatever was sent for the id.
        if (connection.lost) {
            answer_conflict(response, "channel_authorization_lost", "The platform revoked this channel’s authorization.",
                            {{"connectionId", id}});
            return true;
        }
        // Only the current token is told to renew. value() throws on anything but an object, hence
        // the is_object test before it.
        if (connection.expiring && sent.is_object() && sent.value("accessToken", "") == connection.access_token) {
            answer_conflict(response, "channel_token_expiring", "Renew this channel’s token and retry.",
                            {{"connectionId", id}});
            return true;
        }
    }
    return false;
}

namespace {
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
}  // namespace

// Leaves out the tokens, which grant_of hands over, and the flags expiring and lost.
json connection_json(const std::string& id, const SocialConnection& c) {
    return {{"id", id},
            {"provider", c.provider},
            {"name", c.name},
            {"subject", c.subject},
            {"state", c.state},
            {"failure", optional_text(c.failure)},
            {"version", c.version},
            {"broker", c.broker},
            {"removedAt", optional_text(c.removed_at)},
            {"revocation", c.revocation},
            {"scopes", c.scopes},
            {"authorizedAt", c.authorized_at},
            {"createdAt", c.created_at},
            {"checkedAt", optional_text(c.checked_at)}};
}

json destination_json(const std::string& id, const SocialDestination& d) {
    json out = {{"id", id},
                {"connectionId", d.connection_id},
                {"provider", d.provider},
                {"name", d.name},
                {"remoteId", d.remote_id},
                {"permission", d.permission},
                {"agentPublishing", d.agent_publishing_at ? json{{"at", *d.agent_publishing_at}} : json(nullptr)},
                {"agentPublishingAvailable", d.agent_publishing_available},
                {"consentPresetAvailable", d.consent_preset_available},
                {"version", d.version}};
    // An empty kind drops the key altogether, unlike the optional fields, which become null.
    if (!d.kind.empty()) out["kind"] = d.kind;
    return out;
}

// The caller must pass the connection that destination.connection_id names: the id is taken from
// the destination, the other connection fields from the argument, and nothing compares them.
json destination_item(const std::string& id, const SocialDestination& destination, const SocialConnection& connection) {
    return {{"destination", destination_json(id, destination)},
            {"connection", connection_json(destination.connection_id, connection)}};
}

// The result stays null until the phase is "confirmed", even if connection_id is already set.
// Candidates are not included; candidate_json describes them one at a time.
json attempt_json(const std::string& id, const ConnectAttempt& a) {
    return {{"id", id},
            {"provider", a.provider},
            {"phase", a.phase},
            {"version", a.version},
            {"reconnectConnectionId", optional_text(a.reconnect_connection_id)},
            {"name", a.name},
            {"subject", a.subject},
            {"broker", a.broker},
            {"failure", optional_text(a.failure)},
            {"maxSelection", a.max_selection},
            {"discoveryComplete", a.discovery_complete},
            {"result", a.phase == "confirmed" && a.connection_id ? json{{"connectionId", *a.connection_id}} : json(nullptr)},
            {"createdAt", a.created_at}};
}

// Without a match both ids stay null and expectedVersion is 0, below the 1 a destination starts
// with. A match at version 3 gives its ids and 3.
json candidate_json(const SocialWorld& world, const ConnectAttempt& attempt, const AttemptCandidate& candidate) {
    json out = {{"remoteId", candidate.remote_id},
                {"name", candidate.name},
                {"permission", candidate.permission},
                {"existingConnectionId", nullptr},
                {"existingId", nullptr},
                {"expectedVersion", 0}};
    for (const auto& [id, destination] : world.destinations) {
        // The same remote account under another user or provider doesn't count as existing.
        if (destination.user_id != attempt.user_id || destination.provider != attempt.provider ||
            destination.remote_id != candidate.remote_id)
            continue;
        out["existingConnectionId"] = destination.connection_id;
        out["existingId"] = id;
        out["expectedVersion"] = destination.version;
    }
    return out;
}

// The returned route holds its own copies of accounts and the handler, and a share of the world,
// which therefore lives at least as long as the route.
RouteHandler social_route(const Accounts& accounts, std::shared_ptr<SocialWorld> world, SocialHandler handler) {
    return [accounts, world, handler](const httplib::Request& request, httplib::Response& response,
                                      const Captures& captures) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        // Taken after the sign-in check, so a refused call never waits for it, and held until the
        // handler returns. The handler must not lock it again.
        std::lock_guard guard(world->lock);
        handler(request, response, captures, (*user)["id"].get<std::string>());
    };
}

std::optional<std::size_t> social_limit(const httplib::Request& request, httplib::Response& response,
                                        std::size_t fallback) {
    if (!request.has_param("limit")) return fallback;
    const std::string text = request.get_param_value("limit");
    std::size_t limit = 0;
    // from_chars takes no sign or leading space and reports overflow. "20x" parses as 20 but ends
    // before the x, so end is compared with the end of the text; "0" and "101" fail the range.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (error != std::errc() || end != text.data() + text.size() || limit < 1 || limit > 100) {
        answer_error(response, 400, "invalid_limit", "limit is a whole number from 1 to 100.");
        return std::nullopt;
    }
    return limit;
}

}  // namespace pellora::devbackend
