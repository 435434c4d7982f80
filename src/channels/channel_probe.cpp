#include "channels/channel_probe.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "channels/channel_rules.hpp"
#include "channels/channel_store.hpp"
#include "core/clock.hpp"
#include "core/try.hpp"

using nlohmann::json;

namespace pellora::channels {
namespace {

// Secret-store reads a probe makes at once.
constexpr std::size_t probe_readers = 8;

struct CheckedIds {
    std::vector<std::string> connections;
    std::vector<std::string> destinations;
};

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
    const std::uint64_t now = core::now_millis();
    const std::size_t connection_count = ids.connections.size();
    std::vector<std::string_view> statuses(connection_count + checked.destinations.size());
    // Each read is a round trip to the secret service; screens probe on
    // every focus, so the reads run side by side.
    auto probe_one = [&](std::size_t i) {
        if (i >= connection_count) {
            statuses[i] = status_word(load_destination(state, ids.user_id, checked.destinations[i - connection_count]));
            return;
        }
        const ConnRef& ref = ids.connections[i];
        auto lookup = load_connection(state, ids.user_id, ref.id);
        std::string_view status = status_word(lookup);
        if (status == "ok") {
            const Connection& record = *lookup->record;
            if (ref.provider && *ref.provider != record.provider)
                status = "missing";
            else if (!record.refresh_token && record.expires_at && *record.expires_at <= now)
                status = "refused";
        }
        statuses[i] = status;
    };
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> readers;
    const std::size_t reader_count = std::min<std::size_t>(probe_readers, statuses.size());
    for (std::size_t r = 1; r < reader_count; ++r)
        readers.emplace_back([&] {
            for (std::size_t i; (i = next++) < statuses.size();) probe_one(i);
        });
    for (std::size_t i; (i = next++) < statuses.size();) probe_one(i);
    for (auto& reader : readers) reader.join();

    json connections = json::object(), destinations = json::object();
    for (std::size_t i = 0; i < connection_count; ++i) connections[ids.connections[i].id] = statuses[i];
    for (std::size_t i = 0; i < checked.destinations.size(); ++i)
        destinations[checked.destinations[i]] = statuses[connection_count + i];
    return json{{"connections", std::move(connections)}, {"destinations", std::move(destinations)}};
}

core::CommandResult<json> forget_channels(ChannelState& state, const ChannelIds& ids) {
    auto checked = PELLORA_TRY(check_ids(ids));
    for (const auto& id : checked.connections)
        PELLORA_TRY_VOID(forget_channel(state, ids.user_id, ChannelKind::Connection, id));
    for (const auto& id : checked.destinations)
        PELLORA_TRY_VOID(forget_channel(state, ids.user_id, ChannelKind::Destination, id));
    return json{{"connections", checked.connections}, {"destinations", checked.destinations}};
}

}  // namespace pellora::channels
