#pragma once

// The records behind the /social/ routes, shared by their route files under
// one lock: sign-ins on a platform (connections) with their tokens, the
// accounts and Pages posts go to (destinations), connect attempts in
// progress, and the links between destinations and projects.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "routes.hpp"

namespace pellora::devbackend {

struct SocialConnection {
    std::string user_id, provider, name, subject;
    std::string state = "connected";  // connected, reconnect_required, disconnected
    std::optional<std::string> failure;
    std::int64_t version = 1;
    bool broker = false;
    std::optional<std::string> removed_at;
    std::string revocation = "none";  // none, pending, failed, confirmed
    nlohmann::json scopes = nlohmann::json::array();
    std::string authorized_at, created_at;
    std::optional<std::string> checked_at;
    std::int64_t active_targets = 0;  // unsent publication targets that use it, set by tests
    std::uint64_t order = 0;
    // What this backend holds for the platform.
    std::string access_token, refresh_token;
    std::optional<std::uint64_t> expires_at;
    bool expiring = false;  // the next call with the current token is told to renew first
    bool lost = false;      // the platform revoked the grant
};

struct SocialDestination {
    std::string user_id, connection_id, provider, name, token;
    std::string kind;  // "page" for a Facebook Page
    std::string remote_id;
    std::string permission = "observed";
    std::optional<std::string> agent_publishing_at;  // set while agents may publish
    bool agent_publishing_available = true;
    bool consent_preset_available = false;
    std::int64_t version = 1;
    std::uint64_t order = 0;
};

struct AttemptCandidate {
    std::string remote_id, name;
    std::string permission = "observed";
};

struct ConnectAttempt {
    std::string user_id, provider;
    std::string phase = "pending";  // pending, exchanging, selection, confirmed, failed, cancelled, expired
    std::int64_t version = 1;
    std::optional<std::string> reconnect_connection_id;
    std::string name, subject;
    bool broker = false;
    std::optional<std::string> failure;
    int max_selection = 20;
    bool discovery_complete = true;
    std::vector<AttemptCandidate> candidates;
    std::vector<AttemptCandidate> undiscovered;  // what "look for more" finds
    std::optional<std::string> connection_id;     // the connection it makes or renews
    nlohmann::json selected = nlohmann::json::array();  // [{remoteId, rebind}] once confirmed
    std::optional<std::string> project_id;
    std::string authorize_url, created_at;
    bool handoff_taken = false;
    bool handoff_expired = false;
    bool ready = false;  // made by a test for an existing connection: the handoff only hands its tokens over
    std::uint64_t order = 0;
};

struct ProjectLink {
    bool active = false;
    std::int64_t version = 0;
};

struct SocialWorld {
    std::mutex lock;
    std::map<std::string, SocialConnection> connections;
    std::map<std::string, SocialDestination> destinations;
    std::map<std::string, ConnectAttempt> attempts;
    std::map<std::pair<std::string, std::string>, ProjectLink> links;  // (project id, destination id)
    std::map<std::string, nlohmann::json> requests;      // by "{userId}/{mutationId}"
    std::optional<nlohmann::json> providers;             // set by tests; the default list otherwise
    std::uint64_t made = 0;

    void reset();
    std::uint64_t next() { return ++made; }
};

std::uint64_t social_now_ms();
std::string social_now_text();
void new_tokens(SocialConnection& connection, const std::string& id);
nlohmann::json grant_of(const SocialConnection& connection);
nlohmann::json parse_social_body(const httplib::Request& request);
void answer_conflict(httplib::Response& response, const std::string& code, const std::string& message,
                     nlohmann::json details);
// 409 without a message of its own: the person's view of the record is stale.
void answer_social_stale(httplib::Response& response, nlohmann::json latest);
// The first problem with the connection tokens a call carries: a revoked
// grant, then a token about to expire; false when they are usable.
bool refuse_connection_tokens(SocialWorld& world, const nlohmann::json& credentials, httplib::Response& response);

nlohmann::json connection_json(const std::string& id, const SocialConnection& connection);
nlohmann::json destination_json(const std::string& id, const SocialDestination& destination);
nlohmann::json destination_item(const std::string& id, const SocialDestination& destination,
                                const SocialConnection& connection);
nlohmann::json attempt_json(const std::string& id, const ConnectAttempt& attempt);
// The candidate as the person sees it: already connected or not, and the
// version a confirm must name.
nlohmann::json candidate_json(const SocialWorld& world, const ConnectAttempt& attempt, const AttemptCandidate& candidate);
// The page size of a list: `fallback` unless `limit` says 1 to 100; nothing after answering 400.
std::optional<std::size_t> social_limit(const httplib::Request& request, httplib::Response& response,
                                        std::size_t fallback);

using SocialHandler = std::function<void(const httplib::Request&, httplib::Response&, const Captures&,
                                         const std::string& user_id)>;
// Runs the handler with the signed-in person's id and the world locked, or answers 401.
RouteHandler social_route(const Accounts& accounts, std::shared_ptr<SocialWorld> world, SocialHandler handler);

// /social/providers, /social/attempts… and the handoff, with their controls.
void add_social_connect_routes(Backend& backend, const Accounts& accounts,
                               std::shared_ptr<SocialWorld> world, ProjectLookup projects);
// /social/connections…, /social/destinations/{id}…, project links, with their controls.
void add_social_account_routes(Backend& backend, const Accounts& accounts,
                               std::shared_ptr<SocialWorld> world, ProjectLookup projects);

}  // namespace pellora::devbackend
