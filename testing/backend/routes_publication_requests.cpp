// One agent's publication request as the person's review reads it, and
// declining it with the version the person saw and an optional reason.
#include <mutex>

#include "routes.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// Lets a signed-in person read one agent's request and decline it while it awaits review. Both
// routes check the session, lock the shared SocialWorld and find the record through own_request,
// which compares the id and user stored in the record and not the map key. It returns a pointer
// into the map, so the lock must be held while the pointer is in use. Another user's request gives
// null, the same as a missing one.
json* own_request(SocialWorld& world, const std::string& id, const std::string& user) {
    for (auto& [key, record] : world.requests)
        if (record.value("id", "") == id && record.value("userId", "") == user) return &record;
    return nullptr;
}

}  // namespace

void add_publication_request_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world) {
    backend.route("GET", "/publication-requests/([^/]+)", [world, accounts](const httplib::Request& request,
                                                                             httplib::Response& response, const Captures& captures) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        std::lock_guard guard(world->lock);
        json* found = own_request(*world, captures[0], (*user)["id"]);
        if (!found) return answer_error(response, 404, "publication_request_not_found", "This request is no longer available.");
        answer_json(response, 200, *found);
    });

    // {version, reason?}: only a waiting request of that version is declined.
    backend.route("POST", "/publication-requests/([^/]+)/decline", [world, accounts](const httplib::Request& request,
                                                                                      httplib::Response& response,
                                                                                      const Captures& captures) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        json body = parse_social_body(request);
        std::lock_guard guard(world->lock);
        json* found = own_request(*world, captures[0], (*user)["id"]);
        if (!found) return answer_error(response, 404, "publication_request_not_found", "This request is no longer available.");
        // The state is checked before the version, so a request already declined answers as closed
        // even when the version sent is outdated too.
        if (found->value("state", "") != "awaiting_review")
            return answer_conflict(response, "publication_request_closed", "This request is no longer waiting for review.",
                                   {{"state", (*found)["state"]}});
        // A record without a version counts as version 1: the caller must send 1, and the decline
        // makes it 2.
        const int version = found->value("version", 1);
        if (!body["version"].is_number_integer() || body["version"].get<int>() != version)
            return answer_conflict(response, "publication_request_conflict", "This request changed.", {{"latest", *found}});
        // A missing reason reads as null. Anything that isn't text is stored as null too and
        // doesn't refuse the decline.
        const json reason = body["reason"];
        if (reason.is_string()) {
            std::size_t characters = 0;
            // Counts code points by skipping UTF-8 continuation bytes, so the two bytes of "é" add
            // 1. This last check still comes before the first write, so a refused decline leaves
            // the record as it was.
            for (unsigned char c : reason.get<std::string>()) characters += (c & 0xC0) != 0x80;
            if (characters > 500) return answer_error(response, 400, "validation_failed", "A reason is at most 500 characters.");
        }
        (*found)["state"] = "declined";
        (*found)["version"] = version + 1;
        (*found)["decidedAt"] = social_now_text();
        (*found)["declineReason"] = reason.is_string() ? reason : json(nullptr);
        answer_json(response, 200, *found);
    });
}

}  // namespace pellora::devbackend
