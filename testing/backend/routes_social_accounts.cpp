// The person's connected accounts: sign-ins (connections) listed, read,
// checked, disconnected, removed and their removal confirmed, each change
// named with the version the person saw; destinations listed by project,
// opened to agents, and linked to projects (an archived project can lose an
// account but not gain one). Tests make accounts through
// /__control/social/connections (see README.md).
#include <algorithm>

#include "core/random.hpp"
#include "routes.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// Registers the HTTP routes over connections, destinations and project links, all held in one
// shared SocialWorld. The `__control` routes seed and alter that world directly under its lock.
// The person's routes go through social_route, look the record up by owner, run their checks and
// only then write, so a refused request leaves the record as it was. Changes the person confirms
// also compare a version, which rises with each accepted change and turns away a second request
// made on the same view. The constant is the consent wording a request must name before agents may
// publish.
constexpr const char* agent_publishing_text_version = "agent-publishing-2026-10-25";

// One page of records ordered as made, after the one named by `after`.
template <typename Record>
std::optional<std::pair<std::vector<const std::pair<const std::string, Record>*>, json>> page_of(
    const std::map<std::string, Record>& records, const std::function<bool(const std::string&, const Record&)>& shown,
    const httplib::Request& request, const char* cursor_name, std::size_t limit, httplib::Response& response) {
    // Holds pointers into the map rather than copies, so a page can be used only while the map's
    // entries stay in place. The filter runs first, so both the cursor and the page end are worked
    // out on what this caller may see.
    std::vector<const std::pair<const std::string, Record>*> all;
    for (const auto& entry : records)
        if (shown(entry.first, entry.second)) all.push_back(&entry);
    // The map is ordered by id, which says nothing about age, so the entries are sorted again by
    // the order number each record took when it was made.
    std::ranges::sort(all, [](auto* a, auto* b) { return a->second.order < b->second.order; });
    std::size_t start = 0;
    if (request.has_param(cursor_name)) {
        const std::string after = request.get_param_value(cursor_name);
        // The cursor is looked up in the filtered list. An id that exists but is no longer shown,
        // such as a connection removed between two pages, therefore gets a 400 instead of a silent
        // restart from the top.
        auto at = std::ranges::find_if(all, [&](auto* entry) { return entry->first == after; });
        if (at == all.end()) {
            answer_error(response, 400, "invalid_cursor", "This cursor doesn’t belong to this list.");
            return std::nullopt;
        }
        // One past the named entry, so the last record of the previous page isn't repeated.
        start = static_cast<std::size_t>(at - all.begin()) + 1;
    }
    // With three entries and a limit of 2, the first page covers 0 to 2 and its cursor is the
    // second id. Sending that id gives start 2 and end 3, and the cursor is then null.
    std::size_t end = std::min(all.size(), start + limit);
    // The cursor is the last id on this page, given only when more entries follow. An empty list
    // ends at 0 and takes the null branch, so nothing is read before the first entry; this relies
    // on a limit of at least 1.
    json next = end < all.size() ? json(all[end - 1]->first) : json(nullptr);
    return std::pair{std::vector(all.begin() + static_cast<std::ptrdiff_t>(start), all.begin() + static_cast<std::ptrdiff_t>(end)), next};
}

// Name and archived come from the project, the rest from the link. The caller can pass a default
// ProjectLink for a pair that was never linked and get the same shape of answer.
json link_json(const std::string& project_id, const json& project, const std::string& destination_id, const ProjectLink& link) {
    return {{"projectId", project_id},
            {"destinationId", destination_id},
            {"name", project.value("name", "")},
            {"archived", project.value("archived", false)},
            {"active", link.active},
            {"version", link.version}};
}

// The body's version matches the record's, or a 409 is already answered.
bool current_version(const json& body, std::int64_t version, json latest, httplib::Response& response) {
    // A missing expectedVersion becomes -1, which doesn't match a record whose version counts
    // upwards, so leaving it out is treated as a stale view. The 409 carries the latest state,
    // which the caller builds before the check.
    if (body.value("expectedVersion", std::int64_t{-1}) == version) return true;
    answer_social_stale(response, std::move(latest));
    return false;
}

// Returns false once the 422 is written, so callers must stop there. A missing field counts as not
// acknowledged.
bool acknowledged(const json& body, httplib::Response& response) {
    if (body.value("acknowledge", false) == true) return true;
    answer_error(response, 422, "acknowledgement_required", "Confirm that you understand what this changes.");
    return false;
}

}  // namespace

// Each registered handler copies the shared pointer to the world and the lookups it needs, because
// it runs long after this function has returned. The own_ lambdas share one pattern: an empty
// result means the error answer is already written and the handler must only return.
void add_social_account_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                               ProjectLookup projects) {
    // Handlers wrapped here are given the user id and don't lock the world in their own bodies,
    // unlike the control routes, which are registered directly and take the lock themselves.
    auto signed_in = [accounts, world](SocialHandler handler) { return social_route(accounts, world, std::move(handler)); };
    // Someone else's connection gets the same 404 as an unknown id. A removed connection is still
    // returned, so callers that mustn't act on one have to test removed_at. The pointer leads into
    // the map, so changes made through it are changes to the stored record.
    auto own_connection = [world](const std::string& id, const std::string& user_id,
                                  httplib::Response& response) -> SocialConnection* {
        auto found = world->connections.find(id);
        if (found == world->connections.end() || found->second.user_id != user_id) {
            answer_error(response, 404, "not_found", "No such connection.");
            return nullptr;
        }
        return &found->second;
    };
    auto own_destination = [world](const std::string& id, const std::string& user_id,
                                   httplib::Response& response) -> SocialDestination* {
        auto found = world->destinations.find(id);
        // A destination disappears together with its connection's removal, without being changed
        // itself. Indexing the connections map relies on the connection's record being there,
        // which holds because removal marks the record and doesn't erase it.
        if (found == world->destinations.end() || found->second.user_id != user_id ||
            world->connections[found->second.connection_id].removed_at) {
            answer_error(response, 404, "not_found", "No such destination.");
            return nullptr;
        }
        return &found->second;
    };
    // Hands back the project found so that callers can read its name and archived flag without a
    // second lookup. A project of another owner is answered like one that doesn't exist.
    auto own_project = [projects](const std::string& id, const std::string& user_id,
                                  httplib::Response& response) -> std::optional<json> {
        auto project = projects(id);
        if (!project || project->value("owner", "") != user_id) {
            answer_error(response, 404, "not_found", "No such project.");
            return std::nullopt;
        }
        return project;
    };

    // Control: a connected account with its destinations, linked to projects,
    // and an attempt ready to hand its tokens over. {userId, id, provider,
    // name, broker, failure, revocation, activeTargets, expiresInMs, projects
    // [ids], destinations [{id, provider, name, kind, remoteId, permission,
    // agentPublishing, agentPublishingAvailable, consentPresetAvailable}]}.
    backend.route("POST", "/__control/social/connections", [world](const httplib::Request& request,
                                                                  httplib::Response& response, const Captures&) {
        json body = parse_social_body(request);
        // Indexing a mutable json object adds a null for a missing key, so this one test covers
        // both an absent userId and one of the wrong type.
        if (!body["userId"].is_string()) return answer_error(response, 400, "bad_request", "userId is required.");
        std::lock_guard guard(world->lock);
        // A test can fix the id to refer to it later. An id already in use has its connection
        // replaced at the end of this handler.
        const std::string id = body.value("id", "conn-" + core::random_hex(6));
        SocialConnection connection;
        connection.user_id = body["userId"];
        connection.provider = body.value("provider", "facebook");
        connection.name = body.value("name", "Ana Test");
        connection.subject = body.value("subject", "subject-" + id);
        connection.broker = body.value("broker", false);
        if (body["failure"].is_string()) connection.failure = body["failure"].get<std::string>();
        connection.revocation = body.value("revocation", "none");
        connection.active_targets = body.value("activeTargets", std::int64_t{0});
        connection.created_at = connection.authorized_at = social_now_text();
        // Taken before the destinations take theirs from the same counter, and used by page_of to
        // list records as they were made.
        connection.order = world->next();
        // Without expiresInMs the connection has no expiry at all, and it stays that way: the
        // refresh route moves expires_at only when one is already set. With 60000 it expires a
        // minute from now.
        if (body.contains("expiresInMs")) connection.expires_at = social_now_ms() + body["expiresInMs"].get<std::uint64_t>();
        // Fills in the token pair before the record is copied into the map; the refresh route
        // later compares the caller's refresh token with the stored one.
        new_tokens(connection, id);
        json destination_ids = json::array();
        for (const auto& given : body.value("destinations", json::array())) {
            const std::string destination_id = given.value("id", "dest-" + core::random_hex(6));
            SocialDestination destination;
            destination.user_id = connection.user_id;
            destination.connection_id = id;
            // Falls back to the connection's provider and must be settled before kind, whose
            // default depends on it: a facebook destination becomes a page, another provider's
            // gets an empty kind.
            destination.provider = given.value("provider", connection.provider);
            destination.name = given.value("name", destination_id);
            destination.kind = given.value("kind", destination.provider == "facebook" ? "page" : "");
            destination.remote_id = given.value("remoteId", "remote-" + destination_id);
            destination.permission = given.value("permission", "observed");
            // The time doubles as the switch: a set value means agents may publish, an empty one
            // means they may not.
            if (given.value("agentPublishing", false)) destination.agent_publishing_at = social_now_text();
            destination.agent_publishing_available = given.value("agentPublishingAvailable", true);
            destination.consent_preset_available = given.value("consentPresetAvailable", false);
            destination.token = "pt-" + destination_id + "-" + core::random_hex(12);
            destination.order = world->next();
            world->destinations[destination_id] = destination;
            // Every destination is linked to every project named, so two projects and three
            // destinations make six links. Links start active at version 1, which is the version a
            // test must send to change one. Entries that aren't strings are passed over.
            for (const auto& project : body.value("projects", json::array()))
                if (project.is_string()) world->links[{project, destination_id}] = {true, 1};
            destination_ids.push_back(destination_id);
        }
        // The destinations stored above already name this id. The lock held since before the first
        // of them keeps other holders of the lock from meeting a destination without its
        // connection.
        world->connections[id] = connection;
        // The attempt is stored as already confirmed and ready, so a test can go straight to the
        // handover without walking through the connect steps.
        ConnectAttempt attempt;
        attempt.user_id = connection.user_id;
        attempt.provider = connection.provider;
        attempt.phase = "confirmed";
        attempt.connection_id = id;
        attempt.ready = true;
        const std::string attempt_id = "att-" + core::random_hex(6);
        world->attempts[attempt_id] = attempt;
        answer_json(response, 201, {{"connectionId", id}, {"attemptId", attempt_id}, {"destinationIds", destination_ids}});
    });

    // Control: {"expiring": true} makes the current token answer
    // channel_token_expiring until it is renewed; {"lost": true} revokes the
    // grant (the connection then needs reconnecting); state, failure,
    // revocation and activeTargets set what the person sees.
    backend.route("POST", "/__control/social/connections/([^/]+)", [world](const httplib::Request& request,
                                                                          httplib::Response& response,
                                                                          const Captures& captures) {
        json body = parse_social_body(request);
        std::lock_guard guard(world->lock);
        auto found = world->connections.find(captures[0]);
        if (found == world->connections.end()) return answer_error(response, 404, "not_found", "No such connection.");
        SocialConnection& connection = found->second;
        // Fields left out of the body keep their value. None of these settings raise the
        // connection's version, so a version the person read before a control call still matches
        // afterwards.
        if (body.contains("expiring")) connection.expiring = body["expiring"].get<bool>();
        if (body.contains("lost")) {
            connection.lost = body["lost"].get<bool>();
            // A lost grant shows as needing a reconnect, and taking the loss back shows as
            // connected again. A disconnected account keeps its state, since its sign-in was ended
            // by the person and not by the platform.
            if (connection.state != "disconnected") connection.state = connection.lost ? "reconnect_required" : "connected";
        }
        // Comes after the lost handling so that an explicit state wins. With lost true and state
        // "connected", the account looks connected while its refresh is still refused.
        if (body["state"].is_string()) connection.state = body["state"];
        // Three cases: no key leaves the failure alone, a string sets it, and null or another type
        // clears it.
        if (body.contains("failure")) connection.failure = body["failure"].is_string() ? std::optional<std::string>(body["failure"]) : std::nullopt;
        if (body["revocation"].is_string()) connection.revocation = body["revocation"];
        if (body.contains("activeTargets")) connection.active_targets = body["activeTargets"].get<std::int64_t>();
        answer_json(response, 200, {{"connectionId", captures[0]}, {"connection", connection_json(captures[0], connection)}});
    });

    // Control: a new attempt that hands this connection's tokens over, as
    // when the person authorizes another computer.
    backend.route("POST", "/__control/social/connections/([^/]+)/attempt", [world](const httplib::Request&,
                                                                                  httplib::Response& response,
                                                                                  const Captures& captures) {
        std::lock_guard guard(world->lock);
        auto found = world->connections.find(captures[0]);
        if (found == world->connections.end()) return answer_error(response, 404, "not_found", "No such connection.");
        // Only the attempt is new. It points at the existing connection, whose tokens and version
        // stay as they are, and earlier attempts for it are kept.
        ConnectAttempt attempt;
        attempt.user_id = found->second.user_id;
        attempt.provider = found->second.provider;
        attempt.phase = "confirmed";
        attempt.connection_id = captures[0];
        attempt.ready = true;
        const std::string attempt_id = "att-" + core::random_hex(6);
        world->attempts[attempt_id] = attempt;
        answer_json(response, 201, {{"attemptId", attempt_id}});
    });

    backend.route("GET", "/social/connections", signed_in([world](const httplib::Request& request,
                                                                   httplib::Response& response, const Captures&,
                                                                   const std::string& user_id) {
        // An empty limit means the answer is already written, so the handler just returns. The
        // number is the page size when the request names none.
        auto limit = social_limit(request, response, 25);
        if (!limit) return;
        // Removed connections are left out of the list, though they can still be read by id.
        auto page = page_of<SocialConnection>(
            world->connections, [&](const std::string&, const SocialConnection& c) { return c.user_id == user_id && !c.removed_at; }, request,
            "after", *limit, response);
        if (!page) return;
        json items = json::array();
        for (const auto* entry : page->first) items.push_back(connection_json(entry->first, entry->second));
        answer_json(response, 200, {{"items", items}, {"nextCursor", page->second}});
    }));

    backend.route("GET", "/social/connections/([^/]+)", signed_in([own_connection](const httplib::Request&,
                                                                                    httplib::Response& response,
                                                                                    const Captures& captures,
                                                                                    const std::string& user_id) {
        // Has no removed_at test, so a removed account can still be read by its owner here.
        if (auto* connection = own_connection(captures[0], user_id, response))
            answer_json(response, 200, connection_json(captures[0], *connection));
    }));

    backend.route("GET", "/social/connections/([^/]+)/impact", signed_in([world, own_connection](
                                                                             const httplib::Request& request,
                                                                             httplib::Response& response,
                                                                             const Captures& captures,
                                                                             const std::string& user_id) {
        auto* connection = own_connection(captures[0], user_id, response);
        if (!connection) return;
        auto limit = social_limit(request, response, 100);
        if (!limit) return;
        // Filtering by connection alone is enough, because own_connection has already shown that
        // the connection belongs to this person.
        auto page = page_of<SocialDestination>(
            world->destinations, [&](const std::string&, const SocialDestination& d) { return d.connection_id == captures[0]; }, request,
            "after", *limit, response);
        if (!page) return;
        json items = json::array();
        for (const auto* entry : page->first) items.push_back(destination_json(entry->first, entry->second));
        // Only the destinations are paged. The connection and its count of active targets come
        // whole with each page, so a client can take them from whichever page it reads first.
        answer_json(response, 200, {{"connection", connection_json(captures[0], *connection)},
                                    {"destinations", {{"items", items}, {"nextCursor", page->second}}},
                                    {"publicationImpact", {{"activeTargets", connection->active_targets}}}});
    }));

    // A channel call: a check renews what this computer holds and hands the
    // Pages' tokens over again.
    backend.route("POST", "/social/connections/([^/]+)/check", signed_in([world, own_connection](
                                                                            const httplib::Request& request,
                                                                            httplib::Response& response,
                                                                            const Captures& captures,
                                                                            const std::string& user_id) {
        auto* connection = own_connection(captures[0], user_id, response);
        if (!connection) return;
        // Tested before the state because a removed account is often disconnected too, and the
        // answer should name the removal.
        if (connection->removed_at) return answer_error(response, 409, "connection_removed", "This account was removed.");
        if (connection->state == "disconnected")
            return answer_error(response, 409, "connection_disconnected", "This account was disconnected.");
        // Returns true once it has written the refusal itself. It must come before the lines
        // below, so that a refused check neither moves checked_at nor clears a failure.
        if (refuse_connection_tokens(*world, parse_social_body(request).value("credentials", json::object()), response)) return;
        connection->checked_at = social_now_text();
        // A successful check settles only the failure that asked for one; other failures stay
        // visible.
        if (connection->failure == "recheck_required") connection->failure.reset();
        // The tokens are sent as they are stored; the check doesn't replace them. Every
        // destination of the connection is included, whatever its provider or permission.
        json destinations = json::array();
        for (const auto& [destination_id, destination] : world->destinations)
            if (destination.connection_id == captures[0])
                destinations.push_back({{"destinationId", destination_id}, {"token", destination.token}});
        answer_json(response, 200, {{"connectionId", captures[0]},
                                    {"connection", connection_json(captures[0], *connection)},
                                    {"handoff", {{"destinations", destinations}}}});
    }));

    // A change of a sign-in the person confirmed, made on the version they
    // saw: `refused` answers why it can't be made, `change` makes it and
    // gives the answer.
    auto confirmed_change = [&](const char* action, std::function<bool(const SocialConnection&, httplib::Response&)> refused,
                                std::function<json(SocialConnection&, const std::string&)> change) {
        backend.route("POST", std::string("/social/connections/([^/]+)/") + action,
                      signed_in([own_connection, refused, change](const httplib::Request& request, httplib::Response& response,
                                                                   const Captures& captures, const std::string& user_id) {
                          auto* connection = own_connection(captures[0], user_id, response);
                          // The state is judged before the body is read, so an impossible change
                          // is named as such even when the acknowledgement is missing or the
                          // version is old.
                          if (!connection || refused(*connection, response)) return;
                          json body = parse_social_body(request);
                          // Each test writes its own answer when it fails, and the short circuit
                          // makes sure that only one is written. The acknowledgement comes first,
                          // so a request that lacks it gets 422 even if its version is stale too.
                          if (!acknowledged(body, response) ||
                              !current_version(body, connection->version, connection_json(captures[0], *connection), response))
                              return;
                          // Raised before change runs, so the connection it puts in the answer
                          // already has the new version. A request on version 3 leaves the record
                          // at 4, and repeating it unchanged no longer matches.
                          ++connection->version;
                          answer_json(response, 200, change(*connection, captures[0]));
                      }));
    };
    // Always returns true, which lets a refused callback write the answer and report the refusal
    // in one return.
    auto refuse = [](httplib::Response& response, const char* code, const char* message) {
        answer_error(response, 409, code, message);
        return true;
    };

    confirmed_change(
        "disconnect",
        [refuse](const SocialConnection& connection, httplib::Response& response) {
            if (connection.removed_at) return refuse(response, "connection_removed", "This account was removed.");
            if (connection.state == "disconnected")
                return refuse(response, "connection_disconnected", "This account was already disconnected.");
            return false;
        },
        [world](SocialConnection& connection, const std::string& id) {
            connection.state = "disconnected";
            // The revocation counts as confirmed at once, so a following remove passes its
            // revocation test without a revocation-resolved call in between.
            connection.revocation = "confirmed";
            connection.access_token.clear();
            connection.refresh_token.clear();
            // Consent for agents ends with the sign-in. The times are erased, not paused, so each
            // destination has to be opened to agents again once the account is connected.
            for (auto& [destination_id, destination] : world->destinations)
                if (destination.connection_id == id) destination.agent_publishing_at.reset();
            return json{{"connectionId", id}, {"state", "disconnected"}, {"connection", connection_json(id, connection)}};
        });

    confirmed_change(
        "remove",
        [refuse](const SocialConnection& connection, httplib::Response& response) {
            if (connection.removed_at) return refuse(response, "connection_removed", "This account was already removed.");
            // Only "connected" is refused. An account in reconnect_required can be removed
            // directly, provided its revocation isn't still open.
            if (connection.state == "connected")
                return refuse(response, "connection_connected", "Disconnect this account before removing it.");
            // "none" means there's nothing to wait for and "confirmed" that it's done. Any other
            // value, which a test can set through the control route, blocks removal until
            // revocation-resolved is called.
            if (connection.revocation != "none" && connection.revocation != "confirmed")
                return refuse(response, "revocation_unresolved", "Pellora isn’t signed out of this account yet.");
            return false;
        },
        [](SocialConnection& connection, const std::string& id) {
            // Only marks the record. Its destinations and links stay stored, and the lists and
            // own_destination hide them by looking at this field.
            connection.removed_at = social_now_text();
            return connection_json(id, connection);
        });

    // Has no state to refuse, but still needs the acknowledgement and a current version. It raises
    // the version as well, so a remove that follows must name the new one.
    confirmed_change(
        "revocation-resolved", [](const SocialConnection&, httplib::Response&) { return false; },
        [](SocialConnection& connection, const std::string& id) {
            connection.revocation = "confirmed";
            return connection_json(id, connection);
        });

    // The accounts of the person, or those linked to a project, by platform.
    backend.route("GET", "/social/destinations", signed_in([world](const httplib::Request& request,
                                                                   httplib::Response& response, const Captures&,
                                                                   const std::string& user_id) {
        auto limit = social_limit(request, response, 25);
        if (!limit) return;
        // An empty value is treated like an absent parameter, so both leave the list unfiltered.
        const std::string project = request.has_param("projectId") ? request.get_param_value("projectId") : "";
        const std::string provider = request.has_param("provider") ? request.get_param_value("provider") : "";
        // The project id isn't looked up: an unknown project simply has no links and gives an
        // empty list. A link that was switched off hides the destination just as a missing one
        // does.
        auto shown = [&](const std::string& id, const SocialDestination& d) {
            if (d.user_id != user_id || world->connections[d.connection_id].removed_at) return false;
            if (!provider.empty() && d.provider != provider) return false;
            if (project.empty()) return true;
            auto link = world->links.find({project, id});
            return link != world->links.end() && link->second.active;
        };
        // This list reads its position from "cursor", where the others here use "after". The
        // cursor must belong to the same filters: an id outside the chosen provider or project
        // gets a 400.
        auto page = page_of<SocialDestination>(world->destinations, shown, request, "cursor", *limit, response);
        if (!page) return;
        json items = json::array();
        for (const auto* entry : page->first)
            items.push_back(destination_item(entry->first, entry->second, world->connections[entry->second.connection_id]));
        answer_json(response, 200, {{"items", items}, {"nextCursor", page->second}});
    }));

    backend.route("GET", "/social/destinations/([^/]+)", signed_in([world, own_destination](const httplib::Request&,
                                                                                            httplib::Response& response,
                                                                                            const Captures& captures,
                                                                                            const std::string& user_id) {
        if (auto* destination = own_destination(captures[0], user_id, response))
            answer_json(response, 200, destination_item(captures[0], *destination, world->connections[destination->connection_id]));
    }));

    backend.route("GET", "/social/destinations/([^/]+)/projects", signed_in([world, own_destination, projects](
                                                                                const httplib::Request& request,
                                                                                httplib::Response& response,
                                                                                const Captures& captures,
                                                                                const std::string& user_id) {
        // Only the ownership check matters here, so the pointer itself isn't kept.
        if (!own_destination(captures[0], user_id, response)) return;
        auto limit = social_limit(request, response, 25);
        if (!limit) return;
        // Links have no order number, so page_of doesn't fit and the paging is done by hand in the
        // order the links are stored, with the project id as cursor. Inactive links are listed
        // too, while those whose project can't be found are dropped.
        std::vector<std::pair<std::string, const ProjectLink*>> all;
        for (const auto& [key, link] : world->links)
            if (key.second == captures[0] && projects(key.first)) all.emplace_back(key.first, &link);
        std::size_t start = 0;
        if (request.has_param("after")) {
            const std::string after = request.get_param_value("after");
            while (start < all.size() && all[start].first != after) ++start;
            // Reaching the end means that no listed project has this id. An empty list therefore
            // refuses any cursor.
            if (start == all.size()) return answer_error(response, 400, "invalid_cursor", "This cursor doesn’t belong to this list.");
            ++start;
        }
        const std::size_t end = std::min(all.size(), start + *limit);
        json items = json::array();
        for (std::size_t i = start; i < end; ++i)
            items.push_back(link_json(all[i].first, *projects(all[i].first), captures[0], *all[i].second));
        answer_json(response, 200, {{"items", items}, {"nextCursor", end < all.size() ? json(all[end - 1].first) : json(nullptr)}});
    }));

    backend.route("PUT", "/social/destinations/([^/]+)/agent-publishing", signed_in([world, own_destination](
                                                                                       const httplib::Request& request,
                                                                                       httplib::Response& response,
                                                                                       const Captures& captures,
                                                                                       const std::string& user_id) {
        auto* destination = own_destination(captures[0], user_id, response);
        if (!destination) return;
        json body = parse_social_body(request);
        // A missing field reads as null and is refused, so leaving it out can't switch publishing
        // off by accident.
        if (!body["enabled"].is_boolean()) return answer_error(response, 400, "bad_request", "enabled is true or false.");
        const SocialConnection& connection = world->connections[destination->connection_id];
        // The three tests apply only to switching on. Switching off has to work even when the
        // account is disconnected or no longer open to agents.
        if (body["enabled"].get<bool>()) {
            if (!destination->agent_publishing_available)
                return answer_error(response, 409, "agent_publishing_unavailable", "Agents can’t publish to this account.");
            // The client names the wording it showed. If that differs from the constant, the
            // person agreed to another text and has to be asked again.
            if (body.value("textVersion", "") != agent_publishing_text_version)
                return answer_error(response, 422, "consent_outdated", "The consent wording changed.");
            if (connection.state != "connected")
                return answer_error(response, 409, "connection_disconnected", "This account isn’t connected.");
            // Switching on twice keeps the first time, so the record still tells when consent was
            // given.
            if (!destination->agent_publishing_at) destination->agent_publishing_at = social_now_text();
        } else {
            destination->agent_publishing_at.reset();
        }
        // Rises on every accepted request, even one that changes nothing. No expectedVersion is
        // asked for here, so the last request wins.
        ++destination->version;
        answer_json(response, 200, destination_item(captures[0], *destination, connection));
    }));

    backend.route("GET", "/projects/([^/]+)/destinations/([^/]+)", signed_in([world, own_destination, own_project](
                                                                                 const httplib::Request&,
                                                                                 httplib::Response& response,
                                                                                 const Captures& captures,
                                                                                 const std::string& user_id) {
        auto project = own_project(captures[0], user_id, response);
        if (!project || !own_destination(captures[1], user_id, response)) return;
        // Uses find so that reading a pair that was never linked doesn't create a link. The
        // default link shown in that case gives the client the version to send with its first PUT.
        auto link = world->links.find({captures[0], captures[1]});
        answer_json(response, 200,
                    link_json(captures[0], *project, captures[1], link == world->links.end() ? ProjectLink{} : link->second));
    }));

    backend.route("PUT", "/projects/([^/]+)/destinations/([^/]+)", signed_in([world, own_destination, own_project](
                                                                                 const httplib::Request& request,
                                                                                 httplib::Response& response,
                                                                                 const Captures& captures,
                                                                                 const std::string& user_id) {
        auto project = own_project(captures[0], user_id, response);
        if (!project || !own_destination(captures[1], user_id, response)) return;
        json body = parse_social_body(request);
        if (!body["active"].is_boolean()) return answer_error(response, 400, "bad_request", "active is true or false.");
        // Works on a copy, and indexes the map only when the link exists, so a request refused
        // below leaves no empty link behind.
        ProjectLink current = world->links.contains({captures[0], captures[1]}) ? world->links[{captures[0], captures[1]}] : ProjectLink{};
        if (!current_version(body, current.version, link_json(captures[0], *project, captures[1], current), response)) return;
        const bool active = body["active"].get<bool>();
        // Only the step from inactive to active is refused. In an archived project an active link
        // may be sent again as active or switched off, but once off it can't come back while the
        // project stays archived.
        if (active && !current.active && project->value("archived", false))
            return answer_error(response, 409, "project_archived", "An archived project can lose an account but not gain one.");
        // The first accepted change for a pair creates its link here, starting from the same
        // default the version was compared with.
        ProjectLink& link = world->links[{captures[0], captures[1]}];
        link.active = active;
        // Switching off keeps the link, so its version goes on counting. If two requests both name
        // version 1, the first moves the link to 2 and the second gets a 409 with the new state.
        ++link.version;
        answer_json(response, 200, link_json(captures[0], *project, captures[1], link));
    }));
}

}  // namespace pellora::devbackend
