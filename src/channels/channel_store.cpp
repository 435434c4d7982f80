/*
 * Keeps channel records in the secret store under keys built from origin, kind, user and id, and
 * keeps beside them a JSON file of refused marks. A load makes the key, reads and parses the text,
 * then compares the record's stored_at with the key's mark to tell a usable record from a refused
 * one. Saving and forgetting change the secret store first and clear the mark only once that has
 * succeeded. No key lock is taken here: a caller that loads, renews and saves as one step must
 * hold it.
 */
#include "channels/channel_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "channels/channel_rules.hpp"
#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/secret_store.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::channels {
namespace {

// write may take only part of the bytes, so the view shrinks by what was written until nothing is
// left. An interrupted call is repeated; any other error, or no progress, ends it as a failure.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// The whole file through a temporary file beside it, flushed to the disk
// and renamed over it; on any failure the temporary file goes and the old
// file stays.
void write_marks_file(const fs::path& path, const std::map<std::string, std::uint64_t>& marks) {
    std::error_code ec;
    // No marks and no file mean the same to the reader, so clearing the last mark deletes the
    // file.
    if (marks.empty()) {
        fs::remove(path, ec);
        return;
    }
    fs::create_directories(path.parent_path(), ec);
    json entries = json::object();
    for (const auto& [key, stored_at] : marks) entries[key] = stored_at;
    // The replace handler keeps dump from throwing on text that isn't valid UTF-8.
    std::string text = json{{"entries", std::move(entries)}, {"v", 1}}.dump(-1, ' ', false, json::error_handler_t::replace);
    fs::path temporary = path;
    // The temporary file shares the target's directory, hence its file system, which rename needs
    // to replace the old file in one step. The random part keeps writers from sharing a temporary
    // file.
    temporary += fmt::format(".{}.tmp", core::random_hex(6));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    bool written = write_all(fd, text) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; the other order would leak the
    // descriptor. Its own failure counts as a failed write too.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) fs::remove(temporary, ec);
}

template <class Record, class Parse>
core::CommandResult<ChannelLookup<Record>> read_lookup(ChannelState& state, const std::string& key,
                                                       const platform::KeychainStore::Read& text, Parse parse,
                                                       std::uint64_t Record::*stored_at) {
    // Three answers are told apart: the store failed (an error), it holds nothing for the key, or
    // it holds a text. The last two aren't errors; a text that doesn't parse ends up as Missing,
    // like an absent one.
    if (!text) return std::unexpected(channel_store_error(text.error()));
    ChannelLookup<Record> lookup;
    if (!*text) return lookup;
    lookup.record = parse(**text);
    if (!lookup.record) return lookup;
    auto mark = refused_stored_at(state, key);
    // A mark refuses one generation, not the key: a mark of 1000 refuses the record stored at
    // 1000, but a record stored at 2000 is Found::Yes even while that mark is still in the file.
    lookup.state = mark && *mark == (*lookup.record).*stored_at ? Found::Refused : Found::Yes;
    return lookup;
}

template <class Record, class Parse>
core::CommandResult<ChannelLookup<Record>> load_record(ChannelState& state, std::string_view user_id,
                                                       ChannelKind kind, std::string_view id, Parse parse,
                                                       std::uint64_t Record::*stored_at) {
    auto key = channel_key(state, user_id, kind, id);
    if (!key) return std::unexpected(key.error());
    return read_lookup<Record>(state, *key, state.store->get(*key), parse, stored_at);
}

// The keys of the ids of one kind, and the lookups of those whose key
// couldn't be made (filled in with that error).
template <class Record>
struct Keyed {
    std::vector<core::CommandResult<ChannelLookup<Record>>> lookups;
    std::vector<std::string> keys;
    std::vector<std::size_t> at;  // index in the ids of each key
};

// An id that gives no key gets its error at once and isn't asked of the store, so keys can be
// shorter than ids. If the second of three ids is bad, at holds 0 and 2, and the second text read
// goes to lookups[2].
template <class Record>
Keyed<Record> keys_of(const ChannelState& state, std::string_view user_id, ChannelKind kind,
                      std::span<const std::string> ids) {
    Keyed<Record> keyed;
    keyed.lookups.resize(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto key = channel_key(state, user_id, kind, ids[i]);
        if (!key) {
            keyed.lookups[i] = std::unexpected(key.error());
            continue;
        }
        keyed.keys.push_back(std::move(*key));
        keyed.at.push_back(i);
    }
    return keyed;
}

// texts[k] must be the answer to keys[k]; at[k] then leads back to the id's own position.
template <class Record, class Parse>
void take_texts(ChannelState& state, Keyed<Record>& keyed, std::span<const platform::KeychainStore::Read> texts,
                Parse parse, std::uint64_t Record::*stored_at) {
    for (std::size_t k = 0; k < keyed.keys.size(); ++k)
        keyed.lookups[keyed.at[k]] = read_lookup<Record>(state, keyed.keys[k], texts[k], parse, stored_at);
}

core::CommandResult<void> save_record(ChannelState& state, std::string_view user_id, ChannelKind kind,
                                      std::string_view id, const std::string& text) {
    auto key = channel_key(state, user_id, kind, id);
    if (!key) return std::unexpected(key.error());
    // Checked before the store is touched, so an oversized record leaves the old one and its mark
    // as they were. 2048 bytes still pass, 2049 don't.
    if (text.size() > max_record_bytes)
        return std::unexpected(core::command_error(
            "channel_store_value_too_large", "This channel’s tokens are too large for this computer’s credential store."));
    if (auto stored = state.store->set(*key, text); !stored) return std::unexpected(channel_store_error(stored.error()));
    // Only after the store has taken the new text: had set failed, the old tokens would still be
    // there and their mark must go on refusing them.
    unmark_refused(state, *key);
    return {};
}

}  // namespace

std::string_view kind_word(ChannelKind kind) { return kind == ChannelKind::Connection ? "connection" : "destination"; }

core::CommandError channel_store_error(std::string_view store_error) {
    return core::command_error("channel_store_unavailable",
                               fmt::format("Couldn’t read this computer’s credential store ({}).",
                                           core::first_chars(store_error, 160)));
}

// Neither the ids nor a valid origin can contain "|", so a key splits into its four parts in just
// one way and two different records can't share one.
core::CommandResult<std::string> channel_key(const ChannelState& state, std::string_view user_id, ChannelKind kind,
                                             std::string_view id) {
    auto origin = api_origin(state.api_base);
    if (!origin) return std::unexpected(core::command_error("channels_invalid_request", "The API origin must be http(s)."));
    if (!is_channel_id(user_id)) return std::unexpected(core::command_error("channels_invalid_request", "Not a user id."));
    if (!is_channel_id(id))
        return std::unexpected(core::command_error("channels_invalid_request", fmt::format("Not a {} id.", kind_word(kind))));
    return fmt::format("{}|{}|{}|{}", *origin, kind_word(kind), user_id, id);
}

core::CommandResult<ChannelLookup<Connection>> load_connection(ChannelState& state, std::string_view user_id,
                                                               std::string_view id) {
    return load_record<Connection>(state, user_id, ChannelKind::Connection, id, parse_connection, &Connection::stored_at);
}

core::CommandResult<ChannelLookup<Destination>> load_destination(ChannelState& state, std::string_view user_id,
                                                                 std::string_view id) {
    return load_record<Destination>(state, user_id, ChannelKind::Destination, id, parse_destination,
                                    &Destination::stored_at);
}

ChannelReads load_channels(ChannelState& state, std::string_view user_id, std::span<const std::string> connection_ids,
                           std::span<const std::string> destination_ids) {
    auto connections = keys_of<Connection>(state, user_id, ChannelKind::Connection, connection_ids);
    auto destinations = keys_of<Destination>(state, user_id, ChannelKind::Destination, destination_ids);
    // A copy, because take_texts still needs each kind's own keys to look up the marks.
    std::vector<std::string> keys = connections.keys;
    keys.insert(keys.end(), destinations.keys.begin(), destinations.keys.end());
    auto texts = state.store->get_each(keys);
    std::span<const platform::KeychainStore::Read> all(texts);
    // The texts are divided by the number of keys made, not of ids asked for: with two connection
    // keys and one destination key, texts 0 and 1 are connections and text 2 is the destination.
    take_texts(state, connections, all.first(connections.keys.size()), parse_connection, &Connection::stored_at);
    take_texts(state, destinations, all.subspan(connections.keys.size()), parse_destination, &Destination::stored_at);
    return {std::move(connections.lookups), std::move(destinations.lookups)};
}

core::CommandResult<void> save_connection(ChannelState& state, std::string_view user_id, std::string_view id,
                                          const Connection& record) {
    return save_record(state, user_id, ChannelKind::Connection, id, serialize_connection(record));
}

core::CommandResult<void> save_destination(ChannelState& state, std::string_view user_id, std::string_view id,
                                           const Destination& record) {
    return save_record(state, user_id, ChannelKind::Destination, id, serialize_destination(record));
}

core::CommandResult<void> forget_channel(ChannelState& state, std::string_view user_id, ChannelKind kind,
                                         std::string_view id) {
    auto key = channel_key(state, user_id, kind, id);
    if (!key) return std::unexpected(key.error());
    if (auto removed = state.store->remove(*key); !removed) return std::unexpected(channel_store_error(removed.error()));
    // If removal fails, the function has already returned and the mark stays with the record it
    // refuses.
    unmark_refused(state, *key);
    return {};
}

// Takes no lock itself; the functions below call it with refused_lock held. Reading, size or parse
// failures, and any version but the integer 1, give an empty map.
std::map<std::string, std::uint64_t> read_refused_marks_file(const fs::path& path) {
    std::map<std::string, std::uint64_t> marks;
    auto text = core::read_text_file(path, core::max_json_bytes);
    if (!text) return marks;
    json parsed = core::parse_bounded_json_or_discarded(*text);
    if (!parsed.is_object()) return marks;
    auto v = parsed.find("v");
    auto entries = parsed.find("entries");
    if (v == parsed.end() || !v->is_number_integer() || *v != 1) return marks;
    if (entries == parsed.end() || !entries->is_object()) return marks;
    for (const auto& [key, value] : entries->items()) {
        // One value that isn't a non-negative integer discards the marks gathered so far as well,
        // so a damaged file is never used in part.
        if (!value.is_number_unsigned()) return {};
        marks[key] = value.get<std::uint64_t>();
    }
    return marks;
}

void mark_refused(ChannelState& state, std::string_view user_id, std::string_view connection_id,
                  std::uint64_t stored_at) {
    auto key = channel_key(state, user_id, ChannelKind::Connection, connection_id);
    if (!key) return;
    // Held from read to write, so that two threads changing different keys don't undo each other's
    // marks. The mutex isn't recursive: unmark_refused and refused_stored_at can't be called while
    // it is held.
    std::lock_guard guard(state.refused_lock);
    auto marks = read_refused_marks_file(state.refused_path);
    // A key has a single mark, so a newer refusal replaces the older generation.
    marks[*key] = stored_at;
    write_marks_file(state.refused_path, marks);
}

void unmark_refused(ChannelState& state, const std::string& key) {
    std::lock_guard guard(state.refused_lock);
    auto marks = read_refused_marks_file(state.refused_path);
    // Every successful save comes through here, usually without a mark to clear; then the file is
    // read but not rewritten.
    if (marks.erase(key) == 0) return;
    write_marks_file(state.refused_path, marks);
}

std::optional<std::uint64_t> refused_stored_at(ChannelState& state, const std::string& key) {
    std::lock_guard guard(state.refused_lock);
    auto marks = read_refused_marks_file(state.refused_path);
    auto found = marks.find(key);
    if (found == marks.end()) return std::nullopt;
    return found->second;
}

}  // namespace pellora::channels
