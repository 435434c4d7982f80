// Agents' publication requests as the person reviews them: made once per
// mutation id by an agent's command line, listed by state and project with
// how many wait, read one by one, and declined with a reason the agent
// reads. Approving is a publication with the request's id
// (routes_publishing.cpp). A request answers with what the person needs to
// judge it: its content's title and whether a newer revision was saved, its
// accounts' names (null once removed), the suggested time and where it came
// from (the client, its host, and the session and agent that asked).
#include <algorithm>
#include <mutex>
#include <regex>
#include <string>

#include "core/random.hpp"
#include "library.hpp"
#include "publishing_world.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

constexpr std::int64_t week_ms = 7 * 86'400'000LL;
constexpr std::size_t reason_most = 500;

// The request as the person's screens read it; fields a test seeded win.
json request_view(const SocialWorld& world, const Library& library, const json& record) {
    json view = json::object();
    for (const auto& [key, value] : record.items())
        if (key != "userId" && key != "mutationId" && !key.starts_with("_")) view[key] = value;
    const std::string content_id = record.value("contentId", "");
    auto content = library.content.find(content_id);
    if (!view.contains("content")) {
        if (content == library.content.end()) view["content"] = nullptr;
        else
            view["content"] = {{"title", content->second.record["currentRevision"].value("internalTitle", "")},
                               {"stale", record.value("_revisionId", "") != content->second.record.value("currentRevisionId", "")},
                               {"currentRevisionId", content->second.record["currentRevisionId"]}};
    }
    if (!view.contains("projectId") && content != library.content.end()) view["projectId"] = content->second.record["projectId"];
    if (!view.contains("destinations")) {
        json destinations = json::array();
        for (const auto& id : text_list(record.value("destinationIds", json::array()))) {
            auto found = world.destinations.find(id);
            destinations.push_back({{"id", id}, {"name", found == world.destinations.end() ? json(nullptr) : json(found->second.name)}});
            if (!view.contains("provider") && found != world.destinations.end()) view["provider"] = found->second.provider;
        }
        view["destinations"] = destinations;
    }
    if (!view.contains("version")) view["version"] = 1;
    if (!view.contains("variantKey")) view["variantKey"] = record.value("variant", json()).is_string() ? record["variant"] : json("shared");
    if (!view.contains("mode")) view["mode"] = record.value("wallTime", json()).is_string() ? "scheduled" : "now";
    if (!view.contains("expiresAt") && record.value("createdAt", json()).is_string())
        if (auto created = iso_ms(record["createdAt"])) view["expiresAt"] = ms_iso(*created + week_ms);
    return view;
}

json* find_request(SocialWorld& world, const std::string& user, const std::string& id) {
    for (auto& [key, record] : world.requests)
        if (record.value("id", "") == id && record.value("userId", "") == user) return &record;
    return nullptr;
}

}  // namespace

void add_agent_request_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                              std::shared_ptr<Library> library) {
    backend.route("POST", "/publication-requests", [world, library, accounts](const httplib::Request& request,
                                                                             httplib::Response& response, const Captures&) {
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "session_required", "Sign in to continue.");
        const std::string client = accounts.bearer_client(request).value_or("desktop");
        json body = parse_social_body(request);
        std::lock_guard guard(world->lock);
        std::lock_guard library_guard(library->lock);
        std::string mutation = body.value("mutationId", "");
        // A mutation id is a retry key of one person: theirs answers their
        // request as it stands, whatever became of it; another's never.
        const std::string key = (*user)["id"].get<std::string>() + "/" + mutation;
        if (auto earlier = world->requests.find(key); !mutation.empty() && earlier != world->requests.end())
            return answer_json(response, 200, request_view(*world, *library, earlier->second));
        // Only the person's own accounts, each once (an id given twice is one
        // account): a request names each by id, and one the backend can't
        // name would reach the person as a riddle. Their platform is kept
        // with the request, so it still reads once an account is removed.
        json destination_ids = json::array();
        for (const auto& id : text_list(body.value("destinationIds", json::array())))
            if (std::ranges::find(destination_ids, id) == destination_ids.end()) destination_ids.push_back(id);
        std::string provider;
        for (const auto& id : destination_ids) {
            auto found = world->destinations.find(id.get<std::string>());
            if (found == world->destinations.end() || found->second.user_id != (*user)["id"].get<std::string>() ||
                world->connections[found->second.connection_id].removed_at)
                return answer_error(response, 404, "not_found", "No such destination.");
            if (provider.empty()) provider = found->second.provider;
        }
        // An agent's suggested time is a wall time in its zone.
        static const std::regex wall(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2})");
        const json at = body.value("at", json());
        const bool scheduled = at.is_string() && std::regex_match(at.get<std::string>(), wall);
        json record = {{"id", "req-" + core::random_hex(6)}, {"contentId", body.value("contentId", "")},
                       {"destinationIds", destination_ids},
                       {"note", body.value("note", json())}, {"variant", body.value("variant", json())},
                       {"at", at}, {"timeZone", body.value("timeZone", json())},
                       {"wallTime", scheduled ? at : json(nullptr)}, {"occurrence", body.value("occurrence", "first")},
                       {"state", "awaiting_review"}, {"version", 1}, {"createdAt", social_now_text()},
                       {"decidedAt", nullptr}, {"declineReason", nullptr}, {"jobId", nullptr},
                       {"requestedBy", {{"client", client}, {"host", body.value("host", json())}}},
                       {"mutationId", mutation}, {"userId", (*user)["id"]}};
        if (!provider.empty()) record["provider"] = provider;
        // A session's agent names itself; the person's app knows it by these.
        for (const char* key : {"sessionId", "agentId"})
            if (body.value(key, json()).is_string()) record["requestedBy"][key] = body[key];
        if (auto content = library->content.find(record["contentId"].get<std::string>()); content != library->content.end()) {
            record["_revisionId"] = content->second.record["currentRevisionId"];
            record["revisionNumber"] = content->second.record["currentRevision"].value("number", json());
        }
        // One waiting request per content item and account, whichever revision
        // each was asked for: every review opens the current revision, so two
        // side by side would post it twice once the person approved both.
        for (const auto& [other_key, other] : world->requests) {
            if (other.value("userId", "") != (*user)["id"] || other.value("state", "") != "awaiting_review" ||
                other.value("contentId", "") != record["contentId"])
                continue;
            const json held = text_list(other.value("destinationIds", json::array()));
            if (std::ranges::any_of(record["destinationIds"], [&](const json& id) { return std::ranges::find(held, id) != held.end(); }))
                return answer_conflict(response, "publication_request_waiting",
                                       "A request for this content and account already waits for the person’s review.",
                                       {{"latest", request_view(*world, *library, other)}});
        }
        // A request without a mutation id is kept too: it still waits for review.
        world->requests[mutation.empty() ? "id:" + record["id"].get<std::string>() : key] = record;
        answer_json(response, 201, request_view(*world, *library, record));
    });

    // ?state (all when absent) &project &limit &cursor; `awaiting` counts the
    // requests waiting for review (of the project when one is named).
    backend.route("GET", "/publication-requests", social_route(accounts, world, [world, library](const httplib::Request& request,
                                                                                              httplib::Response& response,
                                                                                              const Captures&,
                                                                                              const std::string& user) {
        auto limit = social_limit(request, response, 25);
        if (!limit) return;
        auto cursor = offset_cursor(request, response);
        if (!cursor) return;
        const std::size_t start = *cursor;
        const std::string state = request.has_param("state") ? request.get_param_value("state") : "all";
        std::lock_guard guard(library->lock);
        std::vector<json> rows;
        std::size_t awaiting = 0;
        for (const auto& [key, record] : world->requests) {
            if (record.value("userId", "") != user) continue;
            json view = request_view(*world, *library, record);
            if (request.has_param("project") && view.value("projectId", "") != request.get_param_value("project")) continue;
            if (view.value("state", "") == "awaiting_review") ++awaiting;
            if (state == "all" || view.value("state", "") == state) rows.push_back(std::move(view));
        }
        // Newest first.
        std::ranges::stable_sort(rows, [](const json& a, const json& b) { return a.value("createdAt", "") > b.value("createdAt", ""); });
        json items = json::array();
        for (std::size_t i = start; i < rows.size() && i < start + *limit; ++i) items.push_back(rows[i]);
        json next = start + *limit < rows.size() ? json(std::to_string(start + *limit)) : json(nullptr);
        answer_json(response, 200, {{"items", items}, {"awaiting", awaiting}, {"nextCursor", next}});
    }));

    backend.route("GET", "/publication-requests/([^/]+)", social_route(accounts, world, [world, library](const httplib::Request&,
                                                                                                       httplib::Response& response,
                                                                                                       const Captures& captures,
                                                                                                       const std::string& user) {
        json* record = find_request(*world, user, captures[0]);
        if (!record) return answer_error(response, 404, "publication_request_not_found", "This request is no longer available.");
        std::lock_guard guard(library->lock);
        answer_json(response, 200, request_view(*world, *library, *record));
    }));

    // {version, reason?}: only a waiting request of the version the person saw;
    // the reason is kept trimmed, at most 500 characters, and only when not empty.
    backend.route("POST", "/publication-requests/([^/]+)/decline", social_route(accounts, world, [world, library](
                                                                                     const httplib::Request& request,
                                                                                     httplib::Response& response,
                                                                                     const Captures& captures,
                                                                                     const std::string& user) {
        json body = parse_social_body(request);
        json* record = find_request(*world, user, captures[0]);
        if (!record) return answer_error(response, 404, "publication_request_not_found", "This request is no longer available.");
        std::lock_guard guard(library->lock);
        if (record->value("state", "") != "awaiting_review")
            return answer_conflict(response, "publication_request_closed", "This request is no longer waiting for review.",
                                   {{"state", (*record)["state"]}});
        if (body.value("version", json()) != record->value("version", json(1)))
            return answer_conflict(response, "publication_request_conflict", "This request changed.",
                                   {{"latest", request_view(*world, *library, *record)}});
        json reason = nullptr;
        if (body["reason"].is_string()) {
            std::string text = library_trimmed(body["reason"].get<std::string>());
            if (library_code_points(text) > reason_most)
                return answer_error(response, 400, "validation_failed", "A reason has at most 500 characters.");
            if (!text.empty()) reason = text;
        }
        (*record)["state"] = "declined";
        (*record)["declineReason"] = reason;
        (*record)["decidedAt"] = social_now_text();
        (*record)["version"] = record->value("version", 1) + 1;
        answer_json(response, 200, request_view(*world, *library, *record));
    }));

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
            if (!record["createdAt"].is_string()) record["createdAt"] = social_now_text();
            record["userId"] = body["userId"];
            ids.push_back(record["id"]);
            world->requests["id:" + record["id"].get<std::string>()] = record;
        }
        answer_json(response, 201, {{"ids", ids}});
    });

    // {state, jobId?}: what the backend does on its own or on another's
    // decision: a request expiring after its week, cancelled, approved.
    backend.route("POST", "/__control/social/publication-requests/([^/]+)/state", [world](const httplib::Request& request,
                                                                                         httplib::Response& response,
                                                                                         const Captures& captures) {
        json body = parse_social_body(request);
        if (!body["state"].is_string()) return answer_error(response, 400, "bad_request", "state is required.");
        std::lock_guard guard(world->lock);
        for (auto& [key, record] : world->requests) {
            if (record.value("id", "") != captures[0]) continue;
            record["state"] = body["state"];
            record["version"] = record.value("version", 1) + 1;
            record["decidedAt"] = social_now_text();
            if (body.contains("jobId")) record["jobId"] = body["jobId"];
            return answer_json(response, 200, {{"id", captures[0]}});
        }
        answer_error(response, 404, "publication_request_not_found", "No such request.");
    });
}

}  // namespace pellora::devbackend
