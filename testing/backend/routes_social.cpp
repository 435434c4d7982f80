// Publishing channels as the backend keeps them: token renewal with
// rotating refresh grants. Connecting, the person's accounts, publications
// and agents' requests have route files of their own over the same records
// (social_world.hpp); tests set the world up and expire or revoke tokens
// through /__control/social/ (see README.md).
#include <map>
#include <mutex>
#include <optional>

#include "routes.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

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

    return world;
}

}  // namespace pellora::devbackend
