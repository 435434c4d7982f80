/*
 * Tells which connection and destination items on this computer are usable, and deletes the items
 * a call names. Both commands check the whole id list before they touch the store. The probe
 * splits the ids into ranges read by several threads, which write their words into one shared
 * vector at positions fixed beforehand. The threads are joined before the vector is turned into
 * the JSON answer.
 */
#include "channels/channel_probe.hpp"

#include <algorithm>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "channels/channel_rules.hpp"
#include "channels/channel_store.hpp"
#include "core/clock.hpp"
#include "core/try.hpp"

using nlohmann::json;

namespace pellora::channels {
namespace {

// Runs of secret-store reads a probe makes at once, and the fewest ids
// worth a run of their own (each run opens its own connection).
constexpr std::size_t probe_readers = 8;
constexpr std::size_t min_run = 25;

struct CheckedIds {
    std::vector<std::string> connections;
    std::vector<std::string> destinations;
};

// Either list failing its check ends the command, so no item is read or deleted for a request that
// is partly invalid.
core::CommandResult<CheckedIds> check_ids(const ChannelIds& ids) {
    if (!is_channel_id(ids.user_id))
        return std::unexpected(core::command_error("channels_invalid_request", "Not a user id."));
    std::vector<std::string> connection_ids;
    for (const auto& ref : ids.connections) connection_ids.push_back(ref.id);
    CheckedIds checked;
    checked.connections = PELLORA_TRY(check_channel_ids(connection_ids, 200, "connection"));
    checked.destinations = PELLORA_TRY(check_channel_ids(ids.destinations, 200, "destination"));
    return checked;
}

// Turns one lookup into its answer word. A store that can't be reached reads as "unavailable"; any
// other lookup error reads as "missing", so a failure stays with its own id.
template <class Record>
std::string_view status_word(const core::CommandResult<ChannelLookup<Record>>& lookup) {
    if (!lookup) return lookup.error().code == "channel_store_unavailable" ? "unavailable" : "missing";
    switch (lookup->state) {
        case Found::Yes: return "ok";
        case Found::Refused: return "refused";
        case Found::Missing: return "missing";
    }
    return "missing";
}

}  // namespace

core::CommandResult<json> probe_channels(ChannelState& state, const ChannelIds& ids) {
    auto checked = PELLORA_TRY(check_ids(ids));
    // Read once, so the expiries of all connections are compared with the same moment.
    const std::uint64_t now = core::now_millis();
    // Connections are read as asked (a repeat may name another provider).
    std::vector<std::string> connection_ids;
    for (const auto& ref : ids.connections) connection_ids.push_back(ref.id);
    const std::size_t connection_count = connection_ids.size();
    // Connections fill the front and destinations follow from connection_count on. The vector gets
    // its full size before the threads start and each writes only its own slots, so no lock is
    // needed. The views may outlive the lookups because they point at string literals.
    std::vector<std::string_view> statuses(connection_count + checked.destinations.size());

    // Handles the half-open range [begin, end) of the asked connections. The lookups count from
    // zero, so slot i belongs to lookup i - begin.
    auto probe_connections = [&](std::size_t begin, std::size_t end) {
        auto lookups =
            load_channels(state, ids.user_id, std::span(connection_ids).subspan(begin, end - begin), {}).connections;
        for (std::size_t i = begin; i < end; ++i) {
            const auto& lookup = lookups[i - begin];
            std::string_view status = status_word(lookup);
            if (status == "ok") {
                const ConnRef& ref = ids.connections[i];
                const Connection& record = *lookup->record;
                // A readable record can still be downgraded: to "missing" when it belongs to
                // another provider than the one asked for, to "refused" when its expiry is reached
                // and it has no refresh token to renew with. A record without an expiry stays
                // "ok".
                if (ref.provider && *ref.provider != record.provider)
                    status = "missing";
                else if (!record.refresh_token && record.expires_at && *record.expires_at <= now)
                    status = "refused";
            }
            statuses[i] = status;
        }
    };
    auto probe_destinations = [&](std::size_t begin, std::size_t end) {
        auto lookups =
            load_channels(state, ids.user_id, {}, std::span(checked.destinations).subspan(begin, end - begin))
                .destinations;
        for (std::size_t i = begin; i < end; ++i) statuses[connection_count + i] = status_word(lookups[i - begin]);
    };

    // Each read is a round trip to the secret service and screens probe on
    // every focus: the ids are read in a few runs side by side, each run over
    // one connection to the store.
    std::vector<std::thread> readers;
    auto split = [&](std::size_t count, auto probe_range) {
        // Rounds up, so 70 ids give (70 + 24) / 25 = 3 runs and no ids give none. Each kind gets
        // at most half the readers, which keeps both together within probe_readers: 200 ids would
        // ask for 8 runs and get 4.
        const std::size_t runs = std::min(probe_readers / 2, (count + min_run - 1) / min_run);
        // Each range starts where the previous one ended, so no id is skipped or read twice; 70
        // ids in 3 runs become 0–23, 23–46 and 46–70.
        for (std::size_t r = 0; r < runs; ++r)
            readers.emplace_back(probe_range, count * r / runs, count * (r + 1) / runs);
    };
    split(connection_count, probe_connections);
    split(checked.destinations.size(), probe_destinations);
    // The threads hold references to locals of this function and write into `statuses`, so all of
    // them must end before the results are read or the function returns.
    for (auto& reader : readers) reader.join();

    json connections = json::object(), destinations = json::object();
    // Repeated ids share one key in the object, so the status of the last one asked is the one
    // answered.
    for (std::size_t i = 0; i < connection_count; ++i) connections[ids.connections[i].id] = statuses[i];
    for (std::size_t i = 0; i < checked.destinations.size(); ++i)
        destinations[checked.destinations[i]] = statuses[connection_count + i];
    return json{{"connections", std::move(connections)}, {"destinations", std::move(destinations)}};
}

core::CommandResult<json> forget_channels(ChannelState& state, const ChannelIds& ids) {
    auto checked = PELLORA_TRY(check_ids(ids));
    // Connections go first, then destinations. Items deleted before a store failure stay deleted.
    for (const auto& id : checked.connections)
        PELLORA_TRY_VOID(forget_channel(state, ids.user_id, ChannelKind::Connection, id));
    for (const auto& id : checked.destinations)
        PELLORA_TRY_VOID(forget_channel(state, ids.user_id, ChannelKind::Destination, id));
    return json{{"connections", checked.connections}, {"destinations", checked.destinations}};
}

}  // namespace pellora::channels
