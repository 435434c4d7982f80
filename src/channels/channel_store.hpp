#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "channels/channel_records.hpp"
#include "channels/channel_state.hpp"
#include "core/command_error.hpp"

namespace pellora::channels {

enum class ChannelKind { Connection, Destination };
[[nodiscard]] std::string_view kind_word(ChannelKind kind);

enum class Found { Yes, Missing, Refused };

// A record read from the secret store: found, missing (absent or damaged),
// or refused (its generation is marked as refused by the backend).
template <class Record>
struct ChannelLookup {
    Found state = Found::Missing;
    std::optional<Record> record;  // set when found or refused
};

// "{origin}|{kind}|{userId}|{id}": records of another backend or another
// user are never seen.
[[nodiscard]] core::CommandResult<std::string> channel_key(const ChannelState& state, std::string_view user_id,
                                                           ChannelKind kind, std::string_view id);

[[nodiscard]] core::CommandResult<ChannelLookup<Connection>> load_connection(ChannelState& state,
                                                                             std::string_view user_id,
                                                                             std::string_view id);
[[nodiscard]] core::CommandResult<ChannelLookup<Destination>> load_destination(ChannelState& state,
                                                                               std::string_view user_id,
                                                                               std::string_view id);

// The lookups of several connections and destinations, each kind in the
// order of its ids, read over one connection to the secret store.
struct ChannelReads {
    std::vector<core::CommandResult<ChannelLookup<Connection>>> connections;
    std::vector<core::CommandResult<ChannelLookup<Destination>>> destinations;
};
[[nodiscard]] ChannelReads load_channels(ChannelState& state, std::string_view user_id,
                                         std::span<const std::string> connection_ids,
                                         std::span<const std::string> destination_ids);

// Saving clears a refused mark of the key: tokens stored again are never
// refused by an older mark.
[[nodiscard]] core::CommandResult<void> save_connection(ChannelState& state, std::string_view user_id,
                                                        std::string_view id, const Connection& record);
[[nodiscard]] core::CommandResult<void> save_destination(ChannelState& state, std::string_view user_id,
                                                         std::string_view id, const Destination& record);
[[nodiscard]] core::CommandResult<void> forget_channel(ChannelState& state, std::string_view user_id,
                                                       ChannelKind kind, std::string_view id);

// Largest record text the secret store is given.
inline constexpr std::size_t max_record_bytes = 2048;

// channel_store_unavailable with the store's own words (first 160 characters).
[[nodiscard]] core::CommandError channel_store_error(std::string_view store_error);

// The refused marks in channels-refused.json, read afresh under the state's
// refused lock every time. None of these fail: an unreadable file holds no
// marks, a failed write leaves the previous file.
void mark_refused(ChannelState& state, std::string_view user_id, std::string_view connection_id,
                  std::uint64_t stored_at);
void unmark_refused(ChannelState& state, const std::string& key);
[[nodiscard]] std::optional<std::uint64_t> refused_stored_at(ChannelState& state, const std::string& key);

// The file's marks by key; empty when the file is missing or malformed.
[[nodiscard]] std::map<std::string, std::uint64_t> read_refused_marks_file(const std::filesystem::path& path);

}  // namespace pellora::channels
