// Publishing channels as the backend keeps them: connections with their
// current platform tokens and rotating refresh grants, their destinations
// (pages and profiles, opened to agents or not), connect attempts ready to
// hand over, the channel calls that read `credentials` and answer the three
// 409 codes, review requests and publications idempotent on their mutation
// id. Tests set the world up and expire or revoke tokens through
// /__control/social/ (see README.md).
#include <map>
#include <mutex>
#include <optional>

#include "core/random.hpp"
#include "routes.hpp"

namespace pellora::devbackend {

using nlohmann::json;
using SystemClock = std::chrono::system_clock;

namespace {

struct Connection {
    std::string user_id, provider;
    std::string access_token, refresh_token;
    std::optional<std::uint64_t> expires_at;
    bool expiring = false;  // the next call with the current token is told to renew first
    bool lost = false;      // the platform revoked the grant
    bool removed = false;
};

struct Destination {
    std::string user_id, connection_id, provider, name, token;
    bool agent_publishing = false;
    bool agent_publishing_available = true;
};

struct SocialWorld {
    std::mutex lock;
    std::map<std::string, Connection> connections;
    std::map<std::string, Destination> destinations;
    std::map<std::string, std::string> attempts;  // attempt id → connection id, ready to hand over
    std::map<std::string, json> publications;     // by mutation id
    std::map<std::string, json> requests;         // by mutation id

    void reset() {
        std::lock_guard guard(lock);
        connections.clear();
        destinations.clear();
        attempts.clear();
        publications.clear();
        requests.clear();
    }
};

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::now().time_since_epoch()).count());
}

void new_tokens(Connection& connection, const std::string& id) {
    connection.access_token = "at-" + id + "-" + core::random_hex(12);
    connection.refresh_token = "rt-" + id + "-" + core::random_hex(12);
    connection.expiring = false;
}

json grant_of(const Connection& connection) {
    return {{"accessToken", connection.access_token},
            {"refreshToken", connection.refresh_token},
            {"expiresAt", connection.expires_at ? json(*connection.expires_at) : json(nullptr)}};
}

json parse_body(const httplib::Request& request) {
    json body = json::parse(request.body, nullptr, false);
    return body.is_object() ? body : json::object();
}

void conflict(httplib::Response& response, const std::string& code, const std::string& message, json details) {
    answer_json(response, 409, {{"error", code}, {"message", message}, {"details", std::move(details)}});
}

// The first problem with the connection tokens a call carries: a revoked
// grant, then a token about to expire; nothing when they are usable.
bool refuse_connection_tokens(SocialWorld& world, const json& credentials, httplib::Response& response) {
    const json connections = credentials.is_object() ? credentials.value("connections", json::object()) : json::object();
    if (!connections.is_object()) return false;
    for (const auto& [id, sent] : connections.items()) {
        auto found = world.connections.find(id);
        if (found == world.connections.end() || found->second.removed) continue;
        const Connection& connection = found->second;
        if (connection.lost) {
            conflict(response, "channel_authorization_lost", "The platform revoked this channel’s authorization.",
                     {{"connectionId", id}});
            return true;
        }
        if (connection.expiring && sent.value("accessToken", "") == connection.access_token) {
            conflict(response, "channel_token_expiring", "Renew this channel’s token and retry.", {{"connectionId", id}});
            return true;
        }
    }
    return false;
}

json destination_item(const std::string& id, const Destination& destination, const Connection& connection) {
    return {{"connection", {{"id", destination.connection_id}, {"provider", connection.provider},
                            {"state", connection.lost ? "reconnect_required" : "connected"},
                            {"broker", "desktop"}, {"removedAt", nullptr}}},
            {"destination", {{"id", id}, {"name", destination.name}, {"provider", destination.provider},
                             {"connectionId", destination.connection_id},
                             {"agentPublishing", destination.agent_publishing},
                             {"agentPublishingAvailable", destination.agent_publishing_available}}}};
}

json string_list(const json& value) {
    json out = json::array();
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) out.push_back(item);
    return out;
}

}  // namespace

void add_social_routes(Backend& backend, const Accounts& accounts) {
    auto world = std::make_shared<SocialWorld>();
    backend.on_reset([world] { world->reset(); });

    // Control: a connected account with its destinations and a connect
    // attempt ready to hand its tokens over.
    backend.route("POST", "/__control/social/connections", [world](const httplib::Request& request,
                                                                  httplib::Response& response, const Captures&) {
        json body = parse_body(request);
        if (!body["userId"].is_string()) return answer_error(response, 400, "bad_request", "userId is required.");
        std::lock_guard guard(world->lock);
        std::string id = body.value("id", "conn-" + core::random_hex(6));
        Connection connection{body["userId"], body.value("provider", "facebook")};
        if (body.contains("expiresInMs")) connection.expires_at = now_ms() + body["expiresInMs"].get<std::uint64_t>();
        new_tokens(connection, id);
        json destination_ids = json::array();
        for (const auto& given : body.value("destinations", json::array())) {
            std::string destination_id = given.value("id", "dest-" + core::random_hex(6));
            world->destinations[destination_id] = {connection.user_id, id, given.value("provider", connection.provider),
                                                   given.value("name", destination_id), "pt-" + destination_id + "-" +
                                                                                            core::random_hex(12),
                                                   given.value("agentPublishing", false),
                                                   given.value("agentPublishingAvailable", true)};
            destination_ids.push_back(destination_id);
        }
        world->connections[id] = connection;
        std::string attempt = "att-" + core::random_hex(6);
        world->attempts[attempt] = id;
        answer_json(response, 201, {{"connectionId", id}, {"attemptId", attempt}, {"destinationIds", destination_ids}});
    });

    // Control: {"expiring": true} makes the current token answer
    // channel_token_expiring until it is renewed; {"lost": true} revokes the grant.
    backend.route("POST", "/__control/social/connections/([^/]+)", [world](const httplib::Request& request,
                                                                          httplib::Response& response,
                                                                          const Captures& captures) {
        json body = parse_body(request);
        std::lock_guard guard(world->lock);
        auto found = world->connections.find(captures[0]);
        if (found == world->connections.end()) return answer_error(response, 404, "not_found", "No such connection.");
        if (body.contains("expiring")) found->second.expiring = body["expiring"].get<bool>();
        if (body.contains("lost")) found->second.lost = body["lost"].get<bool>();
        answer_json(response, 200, {{"connectionId", captures[0]}});
    });

    backend.route("GET", "/__control/social/publications", [world](const httplib::Request&, httplib::Response& response,
                                                                  const Captures&) {
        std::lock_guard guard(world->lock);
        json publications = json::array(), requests = json::array();
        for (const auto& [mutation, record] : world->publications) publications.push_back(record);
        for (const auto& [mutation, record] : world->requests) requests.push_back(record);
        answer_json(response, 200, {{"publications", publications}, {"requests", requests}});
    });

    backend.route("POST", "/social/attempts/([^/]+)/handoff", [world, accounts](const httplib::Request& request,
                                                                              httplib::Response& response,
                                                                              const Captures& captures) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        std::lock_guard guard(world->lock);
        auto attempt = world->attempts.find(captures[0]);
        if (attempt == world->attempts.end()) return answer_error(response, 404, "not_found", "No such attempt.");
        const std::string id = attempt->second;
        Connection& connection = world->connections[id];
        if (connection.user_id != (*user)["id"]) return answer_error(response, 404, "not_found", "No such attempt.");
        json destinations = json::array();
        for (const auto& [destination_id, destination] : world->destinations)
            if (destination.connection_id == id)
                destinations.push_back({{"destinationId", destination_id}, {"token", destination.token}});
        answer_json(response, 200, {{"connection", {{"id", id}, {"provider", connection.provider}, {"grant", grant_of(connection)}}},
                                    {"destinations", destinations}});
    });

    // Refresh grants rotate: each refresh token buys one new pair.
    backend.route("POST", "/social/connections/([^/]+)/refresh", [world, accounts](const httplib::Request& request,
                                                                                 httplib::Response& response,
                                                                                 const Captures& captures) {
        if (!accounts.bearer_user(request)) return answer_error(response, 401, "session_required", "Sign in to continue.");
        json body = parse_body(request);
        std::lock_guard guard(world->lock);
        auto found = world->connections.find(captures[0]);
        if (found == world->connections.end()) return answer_error(response, 404, "not_found", "No such connection.");
        Connection& connection = found->second;
        if (connection.lost)
            return conflict(response, "channel_authorization_lost", "The platform revoked this channel’s authorization.",
                            {{"connectionId", captures[0]}});
        if (body.value("refreshToken", "") != connection.refresh_token)
            return answer_error(response, 400, "refresh_token_spent", "This refresh token was already used.");
        new_tokens(connection, captures[0]);
        if (connection.expires_at) connection.expires_at = now_ms() + 3'600'000;
        answer_json(response, 200, {{"connectionId", captures[0]}, {"grant", grant_of(connection)}});
    });

    backend.route("POST", "/social/connections/([^/]+)/(check|disconnect)", [world, accounts](
                                                                               const httplib::Request& request,
                                                                               httplib::Response& response,
                                                                               const Captures& captures) {
        if (!accounts.bearer_user(request)) return answer_error(response, 401, "session_required", "Sign in to continue.");
        std::lock_guard guard(world->lock);
        auto found = world->connections.find(captures[0]);
        if (found == world->connections.end()) return answer_error(response, 404, "not_found", "No such connection.");
        if (captures[1] == "disconnect") {
            found->second.removed = true;
            return answer_json(response, 200, {{"connectionId", captures[0]}, {"state", "disconnected"}});
        }
        json destinations = json::array();
        for (const auto& [destination_id, destination] : world->destinations)
            if (destination.connection_id == captures[0])
                destinations.push_back({{"destinationId", destination_id}, {"token", destination.token}});
        answer_json(response, 200, {{"connectionId", captures[0]}, {"handoff", {{"destinations", destinations}}}});
    });

    backend.route("GET", "/social/destinations", [world, accounts](const httplib::Request& request,
                                                                  httplib::Response& response, const Captures&) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        std::lock_guard guard(world->lock);
        json items = json::array();
        for (const auto& [id, destination] : world->destinations) {
            const Connection& connection = world->connections[destination.connection_id];
            if (destination.user_id == (*user)["id"] && !connection.removed)
                items.push_back(destination_item(id, destination, connection));
        }
        answer_json(response, 200, {{"items", items}, {"nextCursor", nullptr}});
    });

    // The plain channel calls: they only check the tokens they are given.
    for (const char* pattern : {"/social/preflight", "/social/tiktok/preflight", "/publication-stats/refresh",
                                "/publications/[^/]+/(reschedule|cancel)", "/publications/[^/]+/targets/[^/]+/actions"}) {
        backend.route("POST", pattern, [world, accounts](const httplib::Request& request, httplib::Response& response,
                                                         const Captures&) {
            if (!accounts.bearer_user(request)) return answer_error(response, 401, "session_required", "Sign in to continue.");
            json body = parse_body(request);
            std::lock_guard guard(world->lock);
            if (refuse_connection_tokens(*world, body.value("credentials", json::object()), response)) return;
            answer_json(response, 200, {{"ok", true}});
        });
    }

    // A direct send: each destination's token must come with it, and a
    // command-line sign-in may only post where the person opened agent
    // publishing. The same mutation id answers the same job.
    backend.route("POST", "/projects/([^/]+)/publications", [world, accounts](const httplib::Request& request,
                                                                            httplib::Response& response,
                                                                            const Captures& captures) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        json body = parse_body(request);
        std::string client = "desktop";
        if (auto sign_in = accounts.bearer_sign_in(request))
            for (const auto& view : accounts.sign_ins_of((*user)["id"]))
                if (view.id == *sign_in) client = view.origin.client;
        std::lock_guard guard(world->lock);
        std::string mutation = body.value("mutationId", "");
        if (auto earlier = world->publications.find(mutation); !mutation.empty() && earlier != world->publications.end())
            return answer_json(response, 200, earlier->second);
        const json credentials = body.value("credentials", json::object());
        if (refuse_connection_tokens(*world, credentials, response)) return;
        json destination_ids = string_list(body.value("destinationIds", json::array()));
        json missing = json::array();
        for (const auto& id : destination_ids) {
            auto found = world->destinations.find(id);
            if (found == world->destinations.end() || found->second.user_id != (*user)["id"])
                return answer_error(response, 404, "not_found", "No destination " + id.get<std::string>() + ".");
            if (client == "cli" && !found->second.agent_publishing)
                return answer_error(response, 403, "agent_publishing_off",
                                    "The person hasn’t opened this account to agents.");
            const json sent = credentials.is_object() ? credentials.value("destinations", json::object()) : json::object();
            if (!sent.is_object() || !sent.contains(id) || sent[id].value("token", "") != found->second.token)
                missing.push_back(id);
        }
        if (destination_ids.empty()) return answer_error(response, 400, "validation_failed", "Name a destination.");
        if (!missing.empty())
            return conflict(response, "channel_authorization_required", "Authorize this channel on this computer.",
                            {{"connectionIds", json::array()}, {"destinationIds", missing}});
        json job = {{"id", "job-" + core::random_hex(6)}, {"projectId", captures[0]},
                    {"contentId", body.value("contentId", "")}, {"destinationIds", destination_ids},
                    {"settings", body.value("settings", json())}, {"at", body.value("at", json())},
                    {"state", body.contains("at") ? "scheduled" : "sending"}, {"mutationId", mutation}, {"via", client}};
        if (!mutation.empty()) world->publications[mutation] = job;
        answer_json(response, 201, job);
    });

    backend.route("POST", "/publication-requests", [world, accounts](const httplib::Request& request,
                                                                    httplib::Response& response, const Captures&) {
        if (!accounts.bearer_user(request)) return answer_error(response, 401, "session_required", "Sign in to continue.");
        json body = parse_body(request);
        std::lock_guard guard(world->lock);
        std::string mutation = body.value("mutationId", "");
        if (auto earlier = world->requests.find(mutation); !mutation.empty() && earlier != world->requests.end())
            return answer_json(response, 200, earlier->second);
        json record = {{"id", "req-" + core::random_hex(6)}, {"contentId", body.value("contentId", "")},
                       {"destinationIds", string_list(body.value("destinationIds", json::array()))},
                       {"note", body.value("note", json())}, {"variant", body.value("variant", json())},
                       {"at", body.value("at", json())}, {"timeZone", body.value("timeZone", json())},
                       {"state", "awaiting_review"}, {"mutationId", mutation}};
        if (!mutation.empty()) world->requests[mutation] = record;
        answer_json(response, 201, record);
    });

    backend.route("GET", "/publication-requests", [world, accounts](const httplib::Request& request,
                                                                   httplib::Response& response, const Captures&) {
        if (!accounts.bearer_user(request)) return answer_error(response, 401, "session_required", "Sign in to continue.");
        std::lock_guard guard(world->lock);
        json items = json::array();
        for (const auto& [mutation, record] : world->requests) items.push_back(record);
        answer_json(response, 200, {{"items", items}, {"awaiting", items.size()}, {"nextCursor", nullptr}});
    });
}

}  // namespace pellora::devbackend
