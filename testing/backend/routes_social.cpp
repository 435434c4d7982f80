// Publishing channels as the backend keeps them: token renewal with
// rotating refresh grants and review requests idempotent on their mutation
// id. Publications have route files of their own (routes_publishing.cpp). Connecting and the person's accounts have route files
// of their own over the same records (social_world.hpp); tests set the world
// up and expire or revoke tokens through /__control/social/ (see README.md).
#include <map>
#include <mutex>
#include <optional>

#include "core/random.hpp"
#include "publication_requests.hpp"
#include "routes.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

json string_list(const json& value) {
    json out = json::array();
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) out.push_back(item);
    return out;
}

}  // namespace

std::shared_ptr<SocialWorld> add_social_routes(Backend& backend, const Accounts& accounts, ProjectLookup projects) {
    auto world = std::make_shared<SocialWorld>();
    backend.on_reset([world] { world->reset(); });

    add_social_connect_routes(backend, accounts, world, projects);
    add_social_account_routes(backend, accounts, world, projects);

    // Refresh grants rotate: each refresh token buys one new pair.
    backend.route("POST", "/social/connections/([^/]+)/refresh", [world, accounts](const httplib::Request& request,
                                                                                 httplib::Response& response,
                                                                                 const Captures& captures) {
        if (!accounts.bearer_user(request)) return answer_error(response, 401, "session_required", "Sign in to continue.");
        json body = parse_social_body(request);
        std::lock_guard guard(world->lock);
        auto found = world->connections.find(captures[0]);
        if (found == world->connections.end()) return answer_error(response, 404, "not_found", "No such connection.");
        SocialConnection& connection = found->second;
        if (connection.lost)
            return answer_conflict(response, "channel_authorization_lost", "The platform revoked this channel’s authorization.",
                            {{"connectionId", captures[0]}});
        if (body.value("refreshToken", "") != connection.refresh_token)
            return answer_error(response, 400, "refresh_token_spent", "This refresh token was already used.");
        new_tokens(connection, captures[0]);
        if (connection.expires_at) connection.expires_at = social_now_ms() + 3'600'000;
        answer_json(response, 200, {{"connectionId", captures[0]}, {"grant", grant_of(connection)}});
    });

    backend.route("POST", "/publication-requests", [world, accounts](const httplib::Request& request,
                                                                    httplib::Response& response, const Captures&) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        json body = parse_social_body(request);
        std::lock_guard guard(world->lock);
        std::string mutation = body.value("mutationId", "");
        if (auto earlier = world->requests.find(mutation); !mutation.empty() && earlier != world->requests.end())
            return answer_json(response, 200, earlier->second);
        json record = {{"id", "req-" + core::random_hex(6)}, {"contentId", body.value("contentId", "")},
                       {"destinationIds", string_list(body.value("destinationIds", json::array()))},
                       {"note", body.value("note", json())}, {"variant", body.value("variant", json())},
                       {"at", body.value("at", json())}, {"timeZone", body.value("timeZone", json())},
                       {"state", "awaiting_review"}, {"mutationId", mutation}, {"userId", (*user)["id"]}};
        // A request without a mutation id is kept too: it still waits for review.
        world->requests[mutation.empty() ? "id:" + record["id"].get<std::string>() : mutation] = record;
        answer_json(response, 201, record);
    });

    backend.route("GET", "/publication-requests", [world, accounts](const httplib::Request& request,
                                                                   httplib::Response& response, const Captures&) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        std::lock_guard guard(world->lock);
        const std::string state = request.has_param("state") ? request.get_param_value("state") : "all";
        auto [items, awaiting] = requests_page(world->requests, (*user)["id"], state, request_limit(request));
        answer_json(response, 200, {{"items", items}, {"awaiting", awaiting}, {"nextCursor", nullptr}});
    });

    // Control: {userId, items: [request…]} adds requests as if agents had asked.
    backend.route("POST", "/__control/social/publication-requests", [world](const httplib::Request& request,
                                                                           httplib::Response& response, const Captures&) {
        json body = parse_social_body(request);
        if (!body["userId"].is_string()) return answer_error(response, 400, "bad_request", "userId is required.");
        std::lock_guard guard(world->lock);
        json ids = json::array();
        for (json record : body.value("items", json::array())) {
            if (!record.is_object()) continue;
            if (!record["id"].is_string()) record["id"] = "req-" + core::random_hex(6);
            if (!record["state"].is_string()) record["state"] = "awaiting_review";
            record["userId"] = body["userId"];
            ids.push_back(record["id"]);
            world->requests["id:" + record["id"].get<std::string>()] = record;
        }
        answer_json(response, 201, {{"ids", ids}});
    });
    return world;
}

}  // namespace pellora::devbackend
