// Connecting a channel: the platforms on offer, connect attempts from their
// start to the person's choice of accounts, and the handoff that makes the
// connection and its destinations and hands their tokens over once. The
// platform's own sign-in page is never served: tests play the platform
// through /__control/social/attempts/{id}/consent (see README.md).
#include <algorithm>

#include "core/random.hpp"
#include "routes.hpp"
#include "social_world.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

// Used until the providers control route stores a list of its own. The code here reads provider,
// available, reason, broker and scopes from an entry; the rest goes to the client as it stands.
// The x entry is listed but unavailable, so starting an attempt with it takes the 422 path with
// its own reason, while a platform missing from the list gets a 400.
json default_providers() {
    auto type = [](const char* support, const char* condition) { return json{{"support", support}, {"condition", condition}}; };
    return json::array({
        {{"provider", "tiktok"}, {"available", true}, {"reason", nullptr}, {"broker", false}, {"access", "test"},
         {"scopes", {"user.info.basic", "video.upload", "video.publish"}}, {"audit", nullptr},
         {"types", {{"post", type("yes", "needs_photo")}, {"short_video", type("yes", "video")},
                    {"video", type("as", "as_tiktok_video")}}}},
        {{"provider", "youtube"}, {"available", true}, {"reason", nullptr}, {"broker", false}, {"access", nullptr},
         {"scopes", {"https://www.googleapis.com/auth/youtube.upload", "https://www.googleapis.com/auth/youtube.readonly"}},
         {"audit", "audited"},
         {"types", {{"post", type("no", "videos_only")}, {"short_video", type("yes", "youtube_short")},
                    {"video", type("yes", "youtube_video")}}}},
        {{"provider", "facebook"}, {"available", true}, {"reason", nullptr}, {"broker", false}, {"access", nullptr},
         {"scopes", {"pages_show_list", "pages_manage_posts", "pages_read_engagement"}}, {"audit", "audited"},
         {"types", {{"post", type("yes", "text_link_or_photo")}, {"short_video", type("yes", "page_video")},
                    {"video", type("yes", "page_video")}}}},
        {{"provider", "threads"}, {"available", true}, {"reason", nullptr}, {"broker", false}, {"access", nullptr},
         {"scopes", {"threads_basic", "threads_content_publish"}}, {"audit", "audited"},
         {"types", {{"post", type("yes", "text_or_photos")}, {"short_video", type("yes", "video_post")},
                    {"video", type("as", "as_video_post")}}}},
        {{"provider", "x"}, {"available", false}, {"reason", "provider_not_configured"}, {"broker", false},
         {"access", nullptr}, {"scopes", json::array()}, {"audit", nullptr}, {"types", json::object()}},
    });
}

// Looks in the stored list first and falls back to the defaults only when none was stored, so a
// stored empty list offers nothing. The entry is returned as a copy, so it stays usable if the
// stored list is replaced later. Entries that are not objects are passed over, since the control
// route stores them unchecked.
std::optional<json> provider_summary(const SocialWorld& world, const std::string& provider) {
    for (const auto& item : world.providers.value_or(default_providers()))
        if (item.is_object() && item.value("provider", "") == provider) return item;
    return std::nullopt;
}

// The page each platform's browser sign-in opens; the app opens nothing else.
std::string authorize_url(const std::string& provider, bool broker, const std::string& attempt_id) {
    // The broker flag is looked at only once the four named platforms have been ruled out, so it
    // has no effect on them. Whatever is left without a broker gets the Facebook page, which means
    // a new platform needs its own branch here.
    std::string base = provider == "tiktok"    ? "https://www.tiktok.com/v2/auth/authorize/"
                       : provider == "youtube" ? "https://accounts.google.com/o/oauth2/v2/auth"
                       : provider == "threads" ? "https://threads.net/oauth/authorize"
                       : provider == "x"       ? "https://x.com/i/oauth2/authorize"
                       : broker                ? "https://connect.pellora.app/start"
                                               : "https://www.facebook.com/v19.0/dialog/oauth";
    // The attempt id travels as the OAuth state parameter, which ties the sign-in page to this
    // attempt.
    return base + "?state=" + attempt_id;
}

// Turns the control route's JSON into candidates. Anything but a list gives an empty result, and
// entries that are not objects or whose remoteId is not text are dropped without an error. A
// missing name falls back to the remoteId, and a missing permission to "observed", the one value
// that lets a candidate be chosen.
std::vector<AttemptCandidate> read_candidates(const json& list) {
    std::vector<AttemptCandidate> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (!item.is_object() || !item["remoteId"].is_string()) continue;
        out.push_back({item["remoteId"], item.value("name", item["remoteId"].get<std::string>()),
                       item.value("permission", "observed")});
    }
    return out;
}

// The pointer leads into the attempt's own candidate list, so it must not be kept across a change
// to that list.
const AttemptCandidate* candidate_of(const ConnectAttempt& attempt, const std::string& remote_id) {
    for (const auto& candidate : attempt.candidates)
        if (candidate.remote_id == remote_id) return &candidate;
    return nullptr;
}

// Phases that cancelling leaves as they are. The cancel route turns "confirmed" away before it
// asks here, so for that route this covers attempts that failed, expired or were cancelled
// already.
bool settled(const std::string& phase) {
    return phase == "confirmed" || phase == "failed" || phase == "cancelled" || phase == "expired";
}

// Makes or renews the attempt's connection and the destinations chosen for
// it; answers the handoff with every token of the connection.
json make_connection(SocialWorld& world, ConnectAttempt& attempt) {
    // The attempt must have a connection_id by now. Confirming sets it, and so does a "confirmed"
    // consent, together with the phase that the handoff insists on before it calls this.
    const std::string id = *attempt.connection_id;
    const std::string now = social_now_text();
    // For a new sign-in the id is not in the map yet and an entry is made; for a reconnect
    // try_emplace leaves the existing connection in place and made is false. Owner, provider,
    // creation time and order are therefore written once and survive every renewal.
    auto [slot, made] = world.connections.try_emplace(id);
    SocialConnection& connection = slot->second;
    if (made) {
        connection.user_id = attempt.user_id;
        connection.provider = attempt.provider;
        connection.created_at = now;
        connection.order = world.next();
    } else {
        // A renewal counts as a change, so a client still holding the earlier version gets a stale
        // answer when it tries to start another reconnect with it.
        ++connection.version;
    }
    // From here on new and renewed connections are treated alike. Clearing failure, lost and
    // removed_at matters for the renewed ones: a connection that was removed after the reconnect
    // attempt began comes back as connected at the handoff.
    connection.name = attempt.name;
    connection.subject = attempt.subject;
    connection.broker = attempt.broker;
    connection.state = "connected";
    connection.failure.reset();
    connection.lost = false;
    connection.removed_at.reset();
    connection.revocation = "none";
    connection.authorized_at = now;
    // Scopes come from the list on offer at the time of the handoff, not from when the attempt
    // started. If the platform has left the list meanwhile, a renewed connection keeps the scopes
    // it had.
    if (auto summary = provider_summary(world, attempt.provider)) connection.scopes = summary->value("scopes", json::array());
    // Must run before grant_of builds the answer at the end, so that the answer reflects the
    // renewed connection.
    new_tokens(connection, id);

    // A selected entry holds just a remoteId and the rebind wish; name and permission are read
    // from the matching candidate. An entry with no matching candidate is skipped and the others
    // still go through.
    for (const auto& chosen : attempt.selected) {
        const std::string remote_id = chosen.value("remoteId", "");
        const AttemptCandidate* candidate = candidate_of(attempt, remote_id);
        if (!candidate) continue;
        // An account is recognised by user, platform and remote id together. One that was
        // connected before keeps its destination id, even under a different connection, so project
        // links keyed by that id stay valid. Two users who connect the same remote account get
        // separate destinations.
        std::string destination_id;
        for (auto& [existing_id, existing] : world.destinations)
            if (existing.user_id == attempt.user_id && existing.provider == attempt.provider && existing.remote_id == remote_id)
                destination_id = existing_id;
        if (destination_id.empty()) {
            destination_id = "dest-" + core::random_hex(6);
            SocialDestination fresh;
            fresh.user_id = attempt.user_id;
            fresh.provider = attempt.provider;
            fresh.remote_id = remote_id;
            fresh.kind = attempt.provider == "facebook" ? "page" : "";
            // The two flags are opposites: tiktok and youtube destinations get the consent preset,
            // and the other platforms get agent publishing. Both are set only when the destination
            // is first made.
            fresh.consent_preset_available = attempt.provider == "tiktok" || attempt.provider == "youtube";
            fresh.agent_publishing_available = !fresh.consent_preset_available;
            fresh.order = world.next();
            world.destinations[destination_id] = fresh;
        }
        // Looked up again by id because the destination may have been found or made just above. A
        // new one has no connection yet, so it passes the next check by its empty connection_id.
        SocialDestination& destination = world.destinations[destination_id];
        // A Page bound to another sign-in moves only when the person asked for it.
        if (destination.connection_id.empty() || destination.connection_id == id || chosen.value("rebind", false)) {
            // Only a destination that was already bound moves up a version; a fresh one keeps its
            // starting version. The test has to come before connection_id is overwritten, or every
            // destination would look bound.
            if (!destination.connection_id.empty()) ++destination.version;
            destination.connection_id = id;
            destination.name = candidate->name;
            destination.permission = candidate->permission;
            // Each binding makes a new token, also when the destination stays with the same
            // connection, so a token handed over earlier no longer matches the stored one.
            destination.token = "pt-" + destination_id + "-" + core::random_hex(12);
        }
        // Linking happens outside the binding check. If an account is bound to conn-a and is
        // chosen under conn-b without rebind, it stays with conn-a and is left out of this answer,
        // yet the project still gains its link.
        if (attempt.project_id) {
            // The index creates the link if the project never had this destination and otherwise
            // reuses it, switching an inactive one on again. The version goes up even when the
            // link was active already.
            ProjectLink& link = world.links[{*attempt.project_id, destination_id}];
            link.active = true;
            ++link.version;
        }
    }

    // Collects every destination bound to the connection, not just those chosen now. If a
    // connection has three destinations and a reconnect selects one, all three are returned: the
    // chosen one with its new token, the other two with the tokens they already had.
    json destinations = json::array();
    for (const auto& [destination_id, destination] : world.destinations)
        if (destination.connection_id == id) destinations.push_back({{"destinationId", destination_id}, {"token", destination.token}});
    return {{"connection", {{"id", id}, {"provider", connection.provider}, {"grant", grant_of(connection)}}},
            {"destinations", destinations}};
}

}  // namespace

void add_social_connect_routes(Backend& backend, const Accounts& accounts, std::shared_ptr<SocialWorld> world,
                               ProjectLookup projects) {
    // Accounts and the shared pointer are captured by value because the handlers run after this
    // function has returned, when its reference parameters may be gone.
    auto signed_in = [accounts, world](SocialHandler handler) { return social_route(accounts, world, std::move(handler)); };
    // The user's own attempt, or a 404 already answered.
    auto own_attempt = [world](const std::string& id, const std::string& user_id, httplib::Response& response)
        -> ConnectAttempt* {
        // Another user's attempt gets the same 404 as an unknown id, so the answer does not give
        // away that the id exists. On null the response is already written, and the caller must
        // return without answering again.
        auto found = world->attempts.find(id);
        if (found == world->attempts.end() || found->second.user_id != user_id) {
            answer_error(response, 404, "not_found", "No such attempt.");
            return nullptr;
        }
        return &found->second;
    };

    backend.route("POST", "/__control/social/providers", [world](const httplib::Request& request,
                                                                httplib::Response& response, const Captures&) {
        // This handler is registered directly, without the signed_in wrapper, so it needs no user
        // and takes the world's lock itself before it writes.
        json body = parse_social_body(request);
        if (!body["items"].is_array()) return answer_error(response, 400, "bad_request", "items is a list of platforms.");
        std::lock_guard guard(world->lock);
        // Replaces the whole list rather than merging into it. From then on it decides what the
        // client sees, which platforms can start an attempt and which scopes a connection
        // receives.
        world->providers = body["items"];
        answer_json(response, 200, {{"items", body["items"]}});
    });

    backend.route("GET", "/social/providers", signed_in([world](const httplib::Request&, httplib::Response& response,
                                                                const Captures&, const std::string&) {
        answer_json(response, 200, {{"items", world->providers.value_or(default_providers())}});
    }));

    backend.route("POST", "/social/attempts", signed_in([world](const httplib::Request& request, httplib::Response& response,
                                                                const Captures&, const std::string& user_id) {
        json body = parse_social_body(request);
        const std::string provider = body.value("provider", "");
        // The summary is a copy, and the two refusals differ: a platform not in the list is a bad
        // request, while a listed one that is unavailable gets a 422 whose code is the entry's own
        // reason.
        auto summary = provider_summary(*world, provider);
        if (!summary) return answer_error(response, 400, "invalid_provider", "Choose one of the platforms on offer.");
        if (!summary->value("available", false))
            return answer_error(response, 422, summary->value("reason", "provider_not_configured"),
                                "This platform is not set up for your account yet.");
        ConnectAttempt attempt;
        attempt.user_id = user_id;
        attempt.provider = provider;
        attempt.broker = summary->value("broker", false);
        // A reconnect is checked in order: the connection must exist, belong to this user and not
        // be removed, then match the platform, then match the version. The version comes last
        // because its stale answer includes the connection itself, which only the owner may see.
        if (body["reconnectConnectionId"].is_string()) {
            auto found = world->connections.find(body["reconnectConnectionId"]);
            if (found == world->connections.end() || found->second.user_id != user_id || found->second.removed_at)
                return answer_error(response, 404, "not_found", "No such connection.");
            if (found->second.provider != provider)
                return answer_error(response, 422, "provider_mismatch", "A reconnect signs in to the same platform.");
            // A missing expectedVersion is read as -1, so leaving it out does not match a version
            // that counts up from zero or more.
            if (body.value("expectedVersion", std::int64_t{-1}) != found->second.version)
                return answer_social_stale(response, connection_json(found->first, found->second));
            // Remembered only; the connection itself stays untouched until the handoff. An attempt
            // that is cancelled or fails therefore leaves the existing connection as it was.
            attempt.reconnect_connection_id = found->first;
        }
        // The id has to be made before the URL, which carries it as state.
        const std::string id = "att-" + core::random_hex(8);
        attempt.authorize_url = authorize_url(provider, attempt.broker, id);
        attempt.created_at = social_now_text();
        attempt.order = world->next();
        world->attempts[id] = attempt;
        json answer = attempt_json(id, attempt);
        answer["authorizeUrl"] = attempt.authorize_url;
        answer_json(response, 201, answer);
    }));

    backend.route("GET", "/social/attempts", signed_in([world](const httplib::Request&, httplib::Response& response,
                                                               const Captures&, const std::string& user_id) {
        // The map is ordered by attempt id, which is random, so the creation order is carried
        // along for sorting, highest first. Finished attempts stay in the list; those marked ready
        // are left out.
        std::vector<std::pair<std::uint64_t, json>> mine;
        for (const auto& [id, attempt] : world->attempts)
            if (attempt.user_id == user_id && !attempt.ready) mine.emplace_back(attempt.order, attempt_json(id, attempt));
        std::ranges::sort(mine, [](const auto& a, const auto& b) { return a.first > b.first; });
        json items = json::array();
        for (auto& [order, item] : mine) items.push_back(std::move(item));
        answer_json(response, 200, {{"items", items}});
    }));

    backend.route("GET", "/social/attempts/([^/]+)", signed_in([own_attempt](const httplib::Request&,
                                                                              httplib::Response& response,
                                                                              const Captures& captures,
                                                                              const std::string& user_id) {
        if (auto* attempt = own_attempt(captures[0], user_id, response)) answer_json(response, 200, attempt_json(captures[0], *attempt));
    }));

    backend.route("GET", "/social/attempts/([^/]+)/candidates", signed_in([world, own_attempt](
                                                                             const httplib::Request& request,
                                                                             httplib::Response& response,
                                                                             const Captures& captures,
                                                                             const std::string& user_id) {
        auto* attempt = own_attempt(captures[0], user_id, response);
        if (!attempt) return;
        auto limit = social_limit(request, response, 25);
        if (!limit) return;
        std::size_t start = 0;
        // The cursor is the remoteId of the last candidate on the previous page, and reading goes
        // on just after it. A cursor that matches no candidate is refused instead of starting over
        // from the top.
        if (request.has_param("after")) {
            const std::string after = request.get_param_value("after");
            while (start < attempt->candidates.size() && attempt->candidates[start].remote_id != after) ++start;
            if (start == attempt->candidates.size())
                return answer_error(response, 400, "invalid_cursor", "This cursor doesn’t belong to this list.");
            ++start;
        }
        json items = json::array();
        // With 30 candidates and a limit of 25, the first page covers indexes 0 to 24 and its
        // nextCursor is the remoteId at index 24. The second starts at 25, ends at min(30, 50) =
        // 30, and its nextCursor is null.
        std::size_t end = std::min(attempt->candidates.size(), start + *limit);
        for (std::size_t i = start; i < end; ++i) items.push_back(candidate_json(*world, *attempt, attempt->candidates[i]));
        json next = end < attempt->candidates.size() ? json(attempt->candidates[end - 1].remote_id) : json(nullptr);
        answer_json(response, 200, {{"items", items}, {"nextCursor", next}});
    }));

    backend.route("POST", "/social/attempts/([^/]+)/discover", signed_in([own_attempt](const httplib::Request&,
                                                                                        httplib::Response& response,
                                                                                        const Captures& captures,
                                                                                        const std::string& user_id) {
        auto* attempt = own_attempt(captures[0], user_id, response);
        if (!attempt) return;
        if (attempt->phase != "selection")
            return answer_conflict(response, "attempt_not_in_selection", "This sign-in isn’t waiting for a choice.",
                                   {{"phase", attempt->phase}});
        // The extra candidates go at the end, so cursors given out earlier still point to the same
        // place in the list.
        for (auto& candidate : attempt->undiscovered) attempt->candidates.push_back(std::move(candidate));
        attempt->undiscovered.clear();
        attempt->discovery_complete = true;
        // The version goes up even if nothing was left to find. A confirm that still carries the
        // version from before is answered as stale, so the client has to fetch the attempt again
        // first.
        ++attempt->version;
        answer_json(response, 200, attempt_json(captures[0], *attempt));
    }));

    backend.route("POST", "/social/attempts/([^/]+)/confirm", signed_in([world, own_attempt, projects](
                                                                           const httplib::Request& request,
                                                                           httplib::Response& response,
                                                                           const Captures& captures,
                                                                           const std::string& user_id) {
        auto* attempt = own_attempt(captures[0], user_id, response);
        if (!attempt) return;
        // Confirming moves the phase on, so a second confirm of the same attempt ends here with a
        // conflict and cannot change the choice.
        if (attempt->phase != "selection")
            return answer_conflict(response, "attempt_not_in_selection", "This sign-in isn’t waiting for a choice.",
                                   {{"phase", attempt->phase}});
        json body = parse_social_body(request);
        if (body.value("expectedVersion", std::int64_t{-1}) != attempt->version)
            return answer_social_stale(response, attempt_json(captures[0], *attempt));
        // A missing list, an empty one and a value that is no list all end in the same 422.
        const json selected = body.value("selected", json::array());
        if (!selected.is_array() || selected.empty())
            return answer_error(response, 422, "selection_empty", "Choose at least one account.");
        // The limit itself is allowed: with max_selection at 20, twenty accounts pass and
        // twenty-one are refused.
        if (selected.size() > static_cast<std::size_t>(attempt->max_selection))
            return answer_error(response, 422, "selection_too_large", "Choose fewer accounts at a time.");
        // The choice is gathered in a local list, and the attempt is written to only after the
        // last check that can refuse. A refused confirm thus leaves phase, version, selection and
        // project as they were, and the client can try again.
        json chosen = json::array();
        for (const auto& item : selected) {
            const AttemptCandidate* candidate =
                item.is_object() && item["remoteId"].is_string() ? candidate_of(*attempt, item["remoteId"]) : nullptr;
            if (!candidate || candidate->permission != "observed")
                return answer_error(response, 422, "candidate_not_selectable", "One of the chosen accounts can’t be connected.");
            // Each account has a version check of its own besides the attempt's, against what
            // candidate_json reports at this moment. A missing expectedVersion counts as 0, so it
            // passes only where the reported version is 0 too. The stale answer returns the
            // current candidate instead of the whole attempt.
            json current = candidate_json(*world, *attempt, *candidate);
            if (item.value("expectedVersion", std::int64_t{0}) != current["expectedVersion"].get<std::int64_t>())
                return answer_social_stale(response, current);
            // Only these two fields are kept, so nothing else the client sent reaches
            // make_connection.
            chosen.push_back({{"remoteId", candidate->remote_id}, {"rebind", item.value("rebind", false)}});
        }
        if (body["projectId"].is_string()) {
            // A project with another owner gets the same 404 as one that does not exist. The
            // archived state is told only to the owner.
            auto project = projects(body["projectId"]);
            if (!project || project->value("owner", "") != user_id)
                return answer_error(response, 404, "not_found", "No such project.");
            if (project->value("archived", false))
                return answer_error(response, 409, "project_archived", "An archived project can’t gain an account.");
            attempt->project_id = body["projectId"].get<std::string>();
        }
        attempt->selected = chosen;
        // A reconnect reuses its old id, which makes the handoff renew that connection instead of
        // adding one. Otherwise the id is only reserved here: the connection and its destinations
        // do not exist until the handoff makes them.
        attempt->connection_id = attempt->reconnect_connection_id.value_or("conn-" + core::random_hex(6));
        attempt->phase = "confirmed";
        ++attempt->version;
        answer_json(response, 200, attempt_json(captures[0], *attempt));
    }));

    backend.route("POST", "/social/attempts/([^/]+)/cancel", signed_in([own_attempt](const httplib::Request&,
                                                                                      httplib::Response& response,
                                                                                      const Captures& captures,
                                                                                      const std::string& user_id) {
        auto* attempt = own_attempt(captures[0], user_id, response);
        if (!attempt) return;
        if (attempt->phase == "confirmed")
            return answer_conflict(response, "attempt_confirmed", "This sign-in was already confirmed.", json::object());
        // In-progress attempts become cancelled and move up a version. Cancelling one that already
        // failed, expired or was cancelled changes nothing and still answers 200, so the request
        // can be repeated.
        if (!settled(attempt->phase)) {
            attempt->phase = "cancelled";
            ++attempt->version;
        }
        answer_json(response, 200, attempt_json(captures[0], *attempt));
    }));

    backend.route("POST", "/social/attempts/([^/]+)/handoff", signed_in([world, own_attempt](const httplib::Request&,
                                                                                              httplib::Response& response,
                                                                                              const Captures& captures,
                                                                                              const std::string& user_id) {
        auto* attempt = own_attempt(captures[0], user_id, response);
        if (!attempt) return;
        if (attempt->phase != "confirmed")
            return answer_conflict(response, "attempt_not_confirmed", "This sign-in isn’t confirmed yet.",
                                   {{"phase", attempt->phase}});
        // Expiry is checked before pickup, so an attempt that was both picked up and marked
        // expired answers handoff_expired.
        if (attempt->handoff_expired)
            return answer_conflict(response, "handoff_expired", "The sign-in expired before it reached this computer.",
                                   json::object());
        if (attempt->handoff_taken)
            return answer_conflict(response, "handoff_taken", "The sign-in was already picked up.", json::object());
        // Set before anything is handed over, and no route here clears it. A client that loses the
        // answer cannot ask for the same tokens again and has to start a new attempt, for example
        // a reconnect.
        attempt->handoff_taken = true;
        if (!attempt->ready) return answer_json(response, 200, make_connection(*world, *attempt));
        // A test made the connection already: hand over what it holds.
        const std::string id = *attempt->connection_id;
        // The connection has to be in the map already, because indexing would otherwise add a
        // blank one. Going around make_connection keeps the versions and tokens as they are.
        const SocialConnection& connection = world->connections[id];
        json destinations = json::array();
        for (const auto& [destination_id, destination] : world->destinations)
            if (destination.connection_id == id) destinations.push_back({{"destinationId", destination_id}, {"token", destination.token}});
        answer_json(response, 200, {{"connection", {{"id", id}, {"provider", connection.provider}, {"grant", grant_of(connection)}}},
                                    {"destinations", destinations}});
    }));

    // Control: plays the platform's side of the sign-in. {outcome: "exchanging",
    // "selection", "confirmed", "failed", "expired" or "handoff_expired", name,
    // subject, candidates [{remoteId, name, permission}], more (found by
    // "look for more"), maxSelection, failure}.
    backend.route("POST", "/__control/social/attempts/([^/]+)/consent", [world](const httplib::Request& request,
                                                                               httplib::Response& response,
                                                                               const Captures& captures) {
        json body = parse_social_body(request);
        std::lock_guard guard(world->lock);
        auto found = world->attempts.find(captures[0]);
        if (found == world->attempts.end()) return answer_error(response, 404, "not_found", "No such attempt.");
        ConnectAttempt& attempt = found->second;
        const std::string outcome = body.value("outcome", "");
        // Only the flag changes; phase and version stay. The attempt still looks confirmed to the
        // client and fails first at the handoff, and the flag may be set before or after the
        // confirm.
        if (outcome == "handoff_expired") {
            attempt.handoff_expired = true;
            return answer_json(response, 200, attempt_json(captures[0], attempt));
        }
        if (outcome != "exchanging" && outcome != "selection" && outcome != "confirmed" && outcome != "failed" &&
            outcome != "expired")
            return answer_error(response, 400, "bad_request", "outcome is exchanging, selection, confirmed, failed, expired or handoff_expired.");
        // Name and subject fall back to the attempt's earlier values before the defaults, so
        // several consent calls in a row describe the same person. The name must be settled first
        // because the default candidate below uses it.
        attempt.name = body.value("name", attempt.name.empty() ? "Ana Test" : attempt.name);
        attempt.subject = body.value("subject", attempt.subject.empty() ? "subject-" + core::random_hex(4) : attempt.subject);
        if (body.contains("maxSelection")) attempt.max_selection = body.value("maxSelection", 20);
        // A list in the body replaces the candidates, even with an empty one. Without it the
        // earlier candidates stay, and if there are none, a single selectable one is made up, so a
        // body with nothing but outcome "selection" already gives something to choose.
        if (body.contains("candidates")) attempt.candidates = read_candidates(body["candidates"]);
        else if (attempt.candidates.empty())
            attempt.candidates = {{"remote-" + core::random_hex(4), attempt.name, "observed"}};
        // Set anew by every accepted call, so leaving out "more" drops candidates still waiting to
        // be found and marks discovery as complete.
        attempt.undiscovered = read_candidates(body.value("more", json::array()));
        attempt.discovery_complete = attempt.undiscovered.empty();
        if (outcome == "failed") attempt.failure = body.value("failure", "authorization_denied");
        // Does the work of the confirm route without its version, limit and project checks: every
        // observed candidate is selected and none asks for a rebind. Candidates given under "more"
        // are not included. The handoff can follow directly.
        if (outcome == "confirmed") {
            attempt.selected = json::array();
            for (const auto& candidate : attempt.candidates)
                if (candidate.permission == "observed") attempt.selected.push_back({{"remoteId", candidate.remote_id}, {"rebind", false}});
            attempt.connection_id = attempt.reconnect_connection_id.value_or("conn-" + core::random_hex(6));
        }
        // The current phase is not checked, so a test can move an attempt from any phase to any of
        // the accepted ones, even back from "failed" to "selection". The new version makes a
        // confirm based on the earlier state stale.
        attempt.phase = outcome;
        ++attempt.version;
        answer_json(response, 200, attempt_json(captures[0], attempt));
    });
}

}  // namespace pellora::devbackend
