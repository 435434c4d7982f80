/*
 * Renews connection tokens through the backend and stores what comes back. Each path locks the
 * connection's key, reads the record, posts the refresh token and passes the answer to
 * take_refresh_answer, all under that lock, so two callers can't spend the same stored refresh
 * token at once. renew_connection handles a single connection, renew_for_call prepares all tokens
 * of a call, and refresh_call performs a refresh whose answer itself goes back to the caller.
 */
#include "channels/channel_renewal.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "channels/channel_store.hpp"
#include "core/clock.hpp"
#include "core/try.hpp"

using nlohmann::json;

namespace pellora::channels {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // A caller may pass a huge margin. Wrapping around would turn now + margin into a small number
    // and make a due token look fresh.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A record without an expiry never counts as expired; with one, the moment of expiry itself
// already does.
bool expired_without_refresh(const Connection& record, std::uint64_t now) {
    return !record.refresh_token && record.expires_at && now >= *record.expires_at;
}

// The record must have a refresh token; renew_loaded returns earlier when it doesn't.
json refresh_body(const Connection& record) { return json{{"refreshToken", *record.refresh_token}}; }

// Renewal of a connection whose record was just read under its key lock
// (which the caller still holds).
core::CommandResult<RenewOutcome> renew_loaded(ChannelState& state, std::string_view user_id,
                                               std::string_view connection_id,
                                               const ChannelLookup<Connection>& lookup,
                                               std::optional<std::uint64_t> margin, std::string_view bearer,
                                               Forced forced, std::uint64_t sent_stored_at) {
    if (lookup.state == Found::Missing) return RenewOutcome{Renewed::Missing, std::nullopt};
    if (lookup.state == Found::Refused) return RenewOutcome{Renewed::Refused, std::nullopt};
    const Connection& record = *lookup.record;

    const std::uint64_t now = core::now_millis();
    if (expired_without_refresh(record, now)) return RenewOutcome{Renewed::Refused, std::nullopt};

    const std::uint64_t wanted = margin.value_or(record.provider == "youtube" ? youtube_margin_ms : default_margin_ms);
    // A forced renewal is due only while the stored generation is still the one the caller sent.
    // If it sent 1000 and the record now says 1500, someone else has already renewed, and the
    // newer record is returned without a request. Otherwise the expiry decides: at now 9000 with
    // margin 2000, an expiry of 10000 is below 11000 and due. A record without an expiry is never
    // due this way.
    const bool due = forced == Forced::Yes
                         ? record.stored_at == sent_stored_at
                         : record.expires_at && *record.expires_at < saturating_add(now, wanted);
    // Without a refresh token nothing can be renewed, but an access token that hasn't expired is
    // still usable, so the record counts as ready.
    if (!record.refresh_token || !due) return RenewOutcome{Renewed::Ready, record};

    auto answer = post_channel_request(state, fmt::format("/social/connections/{}/refresh", connection_id), bearer,
                                       refresh_body(record));
    // Failing to reach the backend is not an error here; the caller gets the old record marked as
    // stale and can decide whether to use it.
    if (!answer) return RenewOutcome{Renewed::Stale, record};
    return take_refresh_answer(state, user_id, connection_id, record, *answer);
}

}  // namespace

core::CommandResult<RenewOutcome> renew_connection(ChannelState& state, std::string_view user_id,
                                                   std::string_view connection_id, std::optional<std::uint64_t> margin,
                                                   std::string_view bearer, Forced forced,
                                                   std::uint64_t sent_stored_at) {
    auto key = PELLORA_TRY(channel_key(state, user_id, ChannelKind::Connection, connection_id));
    auto lock = state.key_locks.key_lock(key);
    // Held across the read, the request and the save. A second caller for the same connection
    // waits and then reads the renewed record.
    std::lock_guard held(*lock);

    auto lookup = PELLORA_TRY(load_connection(state, user_id, connection_id));
    return renew_loaded(state, user_id, connection_id, lookup, margin, bearer, forced, sent_stored_at);
}

core::CommandResult<CallTokens> renew_for_call(ChannelState& state, std::string_view user_id,
                                               std::span<const std::string> connection_ids,
                                               std::span<const std::string> destination_ids,
                                               std::string_view bearer) {
    // Every key lock of the call, taken in key order: calls that share
    // connections then never wait on each other in a circle, and single-key
    // holders (renewal, the refresh kind) hold nothing else.
    std::vector<std::string> keys;
    for (const auto& id : connection_ids)
        keys.push_back(PELLORA_TRY(channel_key(state, user_id, ChannelKind::Connection, id)));
    // Sorting also puts equal keys side by side, which unique needs. A connection listed twice
    // must be locked once, since locking a std::mutex again on the same thread is undefined.
    std::ranges::sort(keys);
    const auto [repeats, end] = std::ranges::unique(keys);
    keys.erase(repeats, end);
    // Declared before `held` so that it is destroyed after it: the locks are released while the
    // shared pointers still keep the mutexes alive.
    std::vector<std::shared_ptr<std::mutex>> locks;
    std::vector<std::unique_lock<std::mutex>> held;
    for (const auto& key : keys) held.emplace_back(*locks.emplace_back(state.key_locks.key_lock(key)));

    // Read only after every lock is taken, so a renewal that finished while this call was waiting
    // is seen.
    auto reads = load_channels(state, user_id, connection_ids, destination_ids);
    CallTokens tokens;
    for (std::size_t i = 0; i < connection_ids.size(); ++i) {
        const auto& lookup = PELLORA_TRY(reads.connections[i]);
        // The sent generation of 0 plays no part, because it is compared only in forced renewals.
        // An error ends the call here, but renewals already saved for earlier ids remain. Results
        // keep the order of connection_ids.
        tokens.connections.push_back(PELLORA_TRY(
            renew_loaded(state, user_id, connection_ids[i], lookup, std::nullopt, bearer, Forced::No, 0)));
    }
    for (auto& lookup : reads.destinations) tokens.destinations.push_back(PELLORA_TRY(std::move(lookup)));
    return tokens;
}

// Decides what a refresh answer means for the stored record. Both callers hold the connection's
// key lock, which this function relies on and doesn't take itself. Ready is returned only after
// the new record was saved.
core::CommandResult<RenewOutcome> take_refresh_answer(ChannelState& state, std::string_view user_id,
                                                      std::string_view connection_id, const Connection& used,
                                                      const PostAnswer& answer) {
    if (answer.status < 200 || answer.status > 299) {
        // Only this status and code together mean the authorization is gone. The mark carries the
        // stored_at of the tokens that were used, tying the refusal to that generation. Any other
        // failure, such as a 500 or a 409 with another code, leaves the item alone and answers
        // stale.
        if (answer.status == 409 && answer_code(answer.body) == "channel_authorization_lost") {
            mark_refused(state, user_id, connection_id, used.stored_at);
            return RenewOutcome{Renewed::Refused, std::nullopt};
        }
        return RenewOutcome{Renewed::Stale, used};
    }
    std::optional<Grant> grant;
    if (answer.body.is_object())
        if (auto it = answer.body.find("grant"); it != answer.body.end()) grant = read_grant(*it);
    // A successful status without a readable grant changes nothing in the store.
    if (!grant) return RenewOutcome{Renewed::Stale, used};
    // The used refresh token is the fallback, so a grant that brings only an access token doesn't
    // lose the means to renew later.
    Connection renewed = connection_from_grant(*grant, used.provider, used.refresh_token);
    PELLORA_TRY_VOID(save_connection(state, user_id, connection_id, renewed));
    return RenewOutcome{Renewed::Ready, std::move(renewed)};
}

core::CommandResult<CallResult> refresh_call(ChannelState& state, std::string_view user_id,
                                             std::string_view connection_id, std::string_view path,
                                             std::string_view bearer, json body, SecretList secrets) {
    auto key = PELLORA_TRY(channel_key(state, user_id, ChannelKind::Connection, connection_id));
    auto lock = state.key_locks.key_lock(key);
    std::lock_guard held(*lock);

    auto lookup = PELLORA_TRY(load_connection(state, user_id, connection_id));
    // Covers missing and refused items as well as records without a refresh token. The 409 is
    // built here and no request is sent.
    if (lookup.state != Found::Yes || !lookup.record->refresh_token) {
        CallResult made_up;
        made_up.status = 409;
        made_up.body = json{{"details", {{"connectionIds", json::array({std::string(connection_id)})},
                                         {"destinationIds", json::array()}}},
                            {"error", "channel_authorization_required"},
                            {"message", "Authorize this channel on this computer."}};
        return made_up;
    }
    const Connection& record = *lookup.record;
    // Both old tokens join the list before the request, so they are redacted if the answer repeats
    // them in some text.
    secrets.push_back(record.access_token);
    secrets.push_back(*record.refresh_token);
    // Replaces a refreshToken the caller may have put in the body. The body must be an object or
    // null, as operator[] with a key throws for other kinds.
    body["refreshToken"] = *record.refresh_token;

    // Unlike in renew_loaded, a transport failure ends the call with its error, since there is no
    // answer to give back.
    auto answer = PELLORA_TRY(post_channel_request(state, path, bearer, body));
    // Has to run before set_answer, which takes the body over and strips the grant that is read
    // here.
    auto outcome = PELLORA_TRY(take_refresh_answer(state, user_id, connection_id, record, answer));
    CallResult result;
    // Ready means the record was saved, so the id may be listed as stored. The new tokens must
    // join the secret list before set_answer redacts with it.
    if (outcome.state == Renewed::Ready && outcome.record) {
        secrets.push_back(outcome.record->access_token);
        if (outcome.record->refresh_token) secrets.push_back(*outcome.record->refresh_token);
        result.stored.connections.push_back(std::string(connection_id));
    }
    set_answer(result, std::move(answer), secrets);
    return result;
}

}  // namespace pellora::channels
