/*
 * Sends allow-listed requests to the backend with channel tokens added, and keeps the token store
 * in step with the answers. The path's kind decides what happens after the post; a refresh leaves
 * early for its own routine. Two records run through the call: the secrets, which grow with every
 * token seen and are taken out of the final answer, and the sent connections, which tie a
 * complaint from the backend to the stored token it is about.
 */
#include "channels/channel_call.hpp"

#include <array>
#include <map>

#include "channels/channel_intake.hpp"
#include "channels/channel_renewal.hpp"
#include "channels/channel_rules.hpp"
#include "channels/channel_store.hpp"
#include "core/try.hpp"

using nlohmann::json;

namespace pellora::channels {
namespace {

struct AllowRow {
    std::array<std::string_view, 5> segments;  // "{id}" matches any segment; empty ends the row
    CallKind kind;
};

// A row must match in full, so its length counts as well as its words. Refresh, check and
// disconnect rows need the connection id as their third segment, because allowed_channel_path
// reads it from there.
constexpr AllowRow allow_list[] = {
    {{"social", "attempts", "{id}", "handoff"}, CallKind::Handoff},
    {{"social", "connections", "{id}", "refresh"}, CallKind::Refresh},
    {{"social", "connections", "{id}", "check"}, CallKind::Check},
    {{"social", "connections", "{id}", "disconnect"}, CallKind::Disconnect},
    {{"social", "preflight"}, CallKind::Plain},
    {{"social", "tiktok", "preflight"}, CallKind::Plain},
    {{"publication-stats", "refresh"}, CallKind::Plain},
    {{"publications", "{id}", "reschedule"}, CallKind::Plain},
    {{"publications", "{id}", "cancel"}, CallKind::Plain},
    {{"publications", "{id}", "targets", "{id}", "actions"}, CallKind::Plain},
    {{"projects", "{id}", "publications"}, CallKind::Plain},
};

// The pieces are views into the given path and live only as long as it does. Empty pieces are
// kept, so a doubled or trailing slash still reaches the segment check and counts towards the
// length: a//b gives a, an empty piece and b.
std::vector<std::string_view> split_segments(std::string_view rest) {
    std::vector<std::string_view> segments;
    while (true) {
        auto slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

// The generation of each connection whose token went into the credentials.
using SentConnections = std::map<std::string, std::uint64_t>;

// Besides returning the credentials, this adds to the secrets and records which connections were
// sent. A connection that is neither ready nor stale is left out, and the request goes on without
// it.
core::CommandResult<json> add_call_credentials(ChannelState& state, const CallRequest& request,
                                               SecretList& secrets, SentConnections& sent) {
    json connections = json::object(), destinations = json::object();
    auto tokens = PELLORA_TRY(renew_for_call(state, request.user_id, request.needs.connections,
                                             request.needs.destinations, request.bearer));
    // The outcomes line up with the needed ids by position, so both lists must keep the same
    // order.
    for (std::size_t i = 0; i < tokens.connections.size(); ++i) {
        const auto& outcome = tokens.connections[i];
        if (outcome.state != Renewed::Ready && outcome.state != Renewed::Stale) continue;
        const auto& id = request.needs.connections[i];
        const Connection& record = *outcome.record;
        connections[id] = json{{"accessToken", record.access_token},
                               {"expiresAt", record.expires_at ? json(*record.expires_at) : json(nullptr)}};
        secrets.push_back(record.access_token);
        // The refresh token is not sent, but it is listed as a secret so that it is also removed
        // should the answer contain it.
        if (record.refresh_token) secrets.push_back(*record.refresh_token);
        sent[id] = record.stored_at;
    }
    for (std::size_t i = 0; i < tokens.destinations.size(); ++i) {
        const auto& lookup = tokens.destinations[i];
        if (lookup.state != Found::Yes) continue;
        destinations[request.needs.destinations[i]] = json{{"token", lookup.record->token}};
        secrets.push_back(lookup.record->token);
    }
    // A kind without tokens gets no key. With none at all the object stays empty, and the request
    // body then goes out without credentials.
    json credentials = json::object();
    if (!connections.empty()) credentials["connections"] = std::move(connections);
    if (!destinations.empty()) credentials["destinations"] = std::move(destinations);
    return credentials;
}

core::CommandResult<PostAnswer> post_with_credentials(ChannelState& state, const CallRequest& request,
                                                      SecretList& secrets, SentConnections& sent) {
    json credentials = PELLORA_TRY(add_call_credentials(state, request, secrets, sent));
    // Works on a copy, so a repeated post starts from the same body and gets freshly loaded
    // credentials.
    json body = request.body;
    if (!credentials.empty()) body["credentials"] = std::move(credentials);
    return post_channel_request(state, request.path, request.bearer, body);
}

// The connection a 409 of this code names, when its token was sent.
std::optional<std::string> named_sent_connection(const PostAnswer& answer, std::string_view code,
                                                 const SentConnections& sent) {
    // A connection whose token was not sent is ignored even when the backend names it. Callers
    // rely on this when they read its generation from the map, where an absent id would be
    // inserted as zero.
    if (answer.status != 409 || answer_code(answer.body) != code) return std::nullopt;
    auto id = answer_connection_id(answer.body);
    if (!id || !sent.contains(*id)) return std::nullopt;
    return id;
}

}  // namespace

// Each segment is checked before the rows are tried, as a row's id slot accepts whatever gets that
// far. The path /social/connections/c1/check gives the kind Check and the connection id c1, while
// /social/connections/c1 has three segments and fits no row.
std::optional<AllowedPath> allowed_channel_path(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    auto segments = split_segments(path.substr(1));
    for (auto segment : segments)
        if (!is_path_segment(segment)) return std::nullopt;
    for (const auto& row : allow_list) {
        // Counts the filled slots, so a two-word row such as social, preflight can't match the
        // start of a longer path.
        std::size_t length = 0;
        while (length < row.segments.size() && !row.segments[length].empty()) ++length;
        if (length != segments.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < length && matches; ++i)
            matches = row.segments[i] == "{id}" || row.segments[i] == segments[i];
        if (!matches) continue;
        AllowedPath allowed{row.kind, {}};
        if (row.kind == CallKind::Refresh || row.kind == CallKind::Check || row.kind == CallKind::Disconnect)
            allowed.connection_id = std::string(segments[2]);
        return allowed;
    }
    return std::nullopt;
}

core::CommandResult<CallResult> channel_call(ChannelState& state, CallRequest request) {
    auto invalid = [](std::string_view message) {
        return std::unexpected(core::command_error("channels_invalid_request", message));
    };
    if (request.method != "POST") return invalid("Only POST requests carry channel tokens.");
    auto allowed = allowed_channel_path(request.path);
    if (!allowed)
        return std::unexpected(
            core::command_error("channels_path_not_allowed", "This request can’t carry channel tokens."));
    if (!is_channel_token(request.bearer)) return invalid("Sign in to pellora first.");
    if (!is_channel_id(request.user_id)) return invalid("Not a user id.");
    // The checked lists replace the given ones, so everything later, including the matching by
    // position, works on the same ids.
    request.needs.connections = PELLORA_TRY(check_channel_ids(request.needs.connections, 10, "connection"));
    request.needs.destinations = PELLORA_TRY(check_channel_ids(request.needs.destinations, 10, "destination"));
    if (request.body.is_null()) request.body = json::object();
    if (!request.body.is_object()) return invalid("The request body must be a JSON object.");
    // Only the tokens this computer adds travel under `credentials`.
    request.body.erase("credentials");

    // Refresh calls end here, before any token is added, so the switch below has nothing to store
    // for them.
    if (allowed->kind == CallKind::Refresh)
        return refresh_call(state, request.user_id, allowed->connection_id, request.path, request.bearer,
                            std::move(request.body), {});

    SecretList secrets;
    SentConnections sent;
    auto answer = PELLORA_TRY(post_with_credentials(state, request, secrets, sent));
    // Renews just the connection the backend named, passing the generation that was sent, and
    // posts once more. If the second answer says expiring again, it goes back to the caller as it
    // is.
    if (auto expiring = named_sent_connection(answer, "channel_token_expiring", sent)) {
        PELLORA_TRY(renew_connection(state, request.user_id, *expiring, std::nullopt, request.bearer, Forced::Yes,
                                     sent[*expiring]));
        // The sent map must describe only the repeated post, since the check for a lost
        // authorization reads it next. The secrets are kept, so the first post's tokens are still
        // removed from the answer.
        sent.clear();
        answer = PELLORA_TRY(post_with_credentials(state, request, secrets, sent));
    }
    if (auto lost = named_sent_connection(answer, "channel_authorization_lost", sent))
        mark_refused(state, request.user_id, *lost, sent[*lost]);

    CallResult result;
    // Only a success status changes what is stored for these kinds. If storing fails, the call
    // returns that error in place of the backend's answer.
    if (answer.status >= 200 && answer.status <= 299) {
        switch (allowed->kind) {
            case CallKind::Handoff:
                PELLORA_TRY_VOID(take_handoff_answer(state, request.user_id, answer.body, result.stored, secrets));
                break;
            case CallKind::Check: {
                // Each level is tested before it is indexed, because indexing a value that isn't
                // an object can throw and a missing key would be added to the answer. Without the
                // list this is null, and take_destinations stores nothing.
                json entries = answer.body.is_object() && answer.body.contains("handoff") &&
                                       answer.body["handoff"].is_object() && answer.body["handoff"].contains("destinations")
                                   ? answer.body["handoff"]["destinations"]
                                   : json();
                PELLORA_TRY_VOID(take_destinations(state, request.user_id, allowed->connection_id, entries,
                                                   result.stored, secrets));
                break;
            }
            case CallKind::Disconnect:
                PELLORA_TRY_VOID(disconnect_forget(state, request.user_id, allowed->connection_id,
                                                   request.needs.connections, request.needs.destinations));
                break;
            case CallKind::Refresh:
            case CallKind::Plain: break;
        }
    }
    // Comes last because the steps above may add newly received tokens to the secrets, and because
    // the answer is moved away here.
    set_answer(result, std::move(answer), secrets);
    return result;
}

}  // namespace pellora::channels
