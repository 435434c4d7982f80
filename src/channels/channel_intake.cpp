/*
 * Stores the tokens that a backend answer hands over and removes those a disconnect ends. A
 * handoff saves its connection first and then passes its destinations to take_destinations, which
 * a connection check also uses directly. Each accepted token is added to the caller's secrets, and
 * each saved id to the stored lists, so the caller can clean its answer and report what changed.
 */
#include "channels/channel_intake.hpp"

#include <nlohmann/json.hpp>

#include "channels/channel_rules.hpp"
#include "channels/channel_store.hpp"
#include "core/clock.hpp"
#include "core/try.hpp"

using nlohmann::json;

namespace pellora::channels {
namespace {

// A missing key or a value that isn't an object gives a shared null that outlives the call, so
// lookups can be chained without testing each level. A found member is a reference into the object
// and lives no longer than it.
const json& member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// The id must also pass as a path segment, because channel_call accepts a connection id in a path
// only when it passes that check.
bool usable_id(const json& value) {
    if (!value.is_string()) return false;
    const auto& id = value.get_ref<const std::string&>();
    return is_path_segment(id) && is_channel_id(id);
}

core::CommandError bad_answer(std::string_view what) {
    return core::command_error("channels_bad_answer", what);
}

}  // namespace

// An unreadable connection id or grant fails the handoff before anything is stored. If a
// destination can't be saved later, the connection saved before it stays.
core::CommandResult<void> take_handoff_answer(ChannelState& state, std::string_view user_id, const json& body,
                                              StoredLists& stored, SecretList& secrets) {
    const json& connection = member(body, "connection");
    const json& id_value = member(connection, "id");
    if (!usable_id(id_value)) return std::unexpected(bad_answer("pellora sent a connection this app can’t read."));
    const std::string id = id_value.get<std::string>();
    const json& provider_value = member(connection, "provider");
    std::string provider = provider_value.is_string() && !provider_value.get_ref<const std::string&>().empty()
                               ? provider_value.get<std::string>()
                               : std::string("facebook");

    // A handoff may come without a grant: the stored connection is then left as it is, and only
    // the destinations are taken.
    if (const json& grant_value = member(connection, "grant"); !grant_value.is_null()) {
        auto grant = read_grant(grant_value);
        if (!grant) return std::unexpected(bad_answer("pellora sent a grant this app can’t read."));
        Connection record = connection_from_grant(*grant, provider, std::nullopt);
        secrets.push_back(record.access_token);
        if (record.refresh_token) secrets.push_back(*record.refresh_token);
        PELLORA_TRY_VOID(save_connection(state, user_id, id, record));
        // Listed only once the save has succeeded, so the stored lists never name an id that was
        // not written.
        stored.connections.push_back(id);
    }
    // The connection has to be saved before this, because take_destinations reads the provider
    // from the stored record.
    return take_destinations(state, user_id, id, member(body, "destinations"), stored, secrets);
}

core::CommandResult<void> take_destinations(ChannelState& state, std::string_view user_id,
                                            std::string_view connection_id, const json& entries, StoredLists& stored,
                                            SecretList& secrets) {
    // A failed load or an absent record is no error here: the destinations are then stored with
    // this default provider.
    std::string provider = "facebook";
    if (auto lookup = load_connection(state, user_id, connection_id); lookup && lookup->record)
        provider = lookup->record->provider;
    // No list means nothing was handed over, which counts as success.
    if (!entries.is_array()) return {};
    for (const auto& entry : entries) {
        const json& id = member(entry, "destinationId");
        const json& token = member(entry, "token");
        // An unusable entry is skipped and the rest go on: of three entries whose second has an
        // empty token, the first and third are stored. A failed save, by contrast, ends the loop
        // and keeps what was saved before it.
        if (!usable_id(id) || !token.is_string() || token.get_ref<const std::string&>().empty()) continue;
        secrets.push_back(token.get<std::string>());
        Destination record{1, provider, std::string(connection_id), token.get<std::string>(), core::now_millis()};
        PELLORA_TRY_VOID(save_destination(state, user_id, id.get<std::string>(), record));
        stored.destinations.push_back(id.get<std::string>());
    }
    return {};
}

// Forgets the disconnected connection first, then the other ids the caller named. The first
// failure ends it, leaving the ids after it untouched and those before it forgotten.
core::CommandResult<void> disconnect_forget(ChannelState& state, std::string_view user_id,
                                            std::string_view connection_id,
                                            const std::vector<std::string>& connections,
                                            const std::vector<std::string>& destinations) {
    PELLORA_TRY_VOID(forget_channel(state, user_id, ChannelKind::Connection, connection_id));
    for (const auto& id : connections) PELLORA_TRY_VOID(forget_channel(state, user_id, ChannelKind::Connection, id));
    for (const auto& id : destinations) PELLORA_TRY_VOID(forget_channel(state, user_id, ChannelKind::Destination, id));
    return {};
}

}  // namespace pellora::channels
