// Agent presets of destinations: the post settings under which agents may
// publish without asking for a review. Tests seed them through
// /__control/social/consent-presets (see README.md); the person reads and
// revokes them.
#include <map>
#include <memory>
#include <mutex>

#include "routes.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// Keeps one in-memory answer per destination and serves it through three routes: a control route
// writes it, a signed-in read returns it, and a revoke clears its preset. The routes share one
// PresetWorld through a shared_ptr, so it lives as long as the handlers and the reset hook that
// hold it. Handlers lock the mutex before they call answer_for, which doesn't lock; reset locks by
// itself, so it must not be called with the mutex held.
struct PresetWorld {
    std::mutex lock;
    std::map<std::string, json> answers;  // destination id → {available, preset}

    void reset() {
        std::lock_guard guard(lock);
        answers.clear();
    }
};

// Presets can be used unless a test says otherwise; none is saved at first.
json answer_for(const PresetWorld& world, const std::string& destination_id) {
    auto found = world.answers.find(destination_id);
    // A destination without an entry gets a fresh default that isn't stored, so reading adds
    // nothing to the map.
    return found != world.answers.end() ? found->second : json{{"available", true}, {"preset", nullptr}};
}

}  // namespace

void add_presets_routes(Backend& backend, const Accounts& accounts) {
    auto world = std::make_shared<PresetWorld>();
    backend.on_reset([world] { world->reset(); });

    // Control: {destinationId, available?, preset?} sets what that destination answers.
    backend.route("POST", "/__control/social/consent-presets", [world](const httplib::Request& request,
                                                                      httplib::Response& response, const Captures&) {
        // Parsing without exceptions turns malformed JSON into a discarded value, which is_object
        // then refuses with the same 400.
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body["destinationId"].is_string())
            return answer_error(response, 400, "bad_request", "destinationId is required.");
        std::lock_guard guard(world->lock);
        // Starting from the current answer lets a test change one field and keep the other:
        // {available: false} sent after a preset was set leaves that preset in place.
        json answer = answer_for(*world, body["destinationId"]);
        // A value that isn't a boolean, such as "yes" or 1, counts as false.
        if (body.contains("available")) answer["available"] = body["available"].is_boolean() && body["available"].get<bool>();
        if (body.contains("preset")) answer["preset"] = body["preset"].is_object() ? body["preset"] : json(nullptr);
        world->answers[body["destinationId"]] = answer;
        answer_json(response, 200, answer);
    });

    backend.route("GET", "/social/destinations/([^/]+)/consent-preset", [world, accounts](const httplib::Request& request,
                                                                                        httplib::Response& response,
                                                                                        const Captures& captures) {
        if (!accounts.bearer_user(request)) return answer_error(response, 401, "session_required", "Sign in to continue.");
        std::lock_guard guard(world->lock);
        answer_json(response, 200, answer_for(*world, captures[0]));
    });

    backend.route("POST", "/social/destinations/([^/]+)/consent-preset/revoke", [world, accounts](
                                                                                   const httplib::Request& request,
                                                                                   httplib::Response& response,
                                                                                   const Captures& captures) {
        if (!accounts.bearer_user(request)) return answer_error(response, 401, "session_required", "Sign in to continue.");
        std::lock_guard guard(world->lock);
        json answer = answer_for(*world, captures[0]);
        // A second revoke also ends here, because the first one left null. The availability stays
        // as it was.
        if (!answer["preset"].is_object())
            return answer_error(response, 404, "preset_not_found", "This destination has no agent preset.");
        answer["preset"] = nullptr;
        world->answers[captures[0]] = answer;
        answer_json(response, 200, answer);
    });
}

}  // namespace pellora::devbackend
