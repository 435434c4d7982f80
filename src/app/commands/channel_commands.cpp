/*
 * Decodes the JSON arguments of three channel commands into typed requests and hands them to the
 * channels code. The call command takes a single object, while probe and forget share one decoder
 * for three positional arguments. The helper decoders report a malformed value as plain text, and
 * their callers wrap that text into a rejection naming the argument and the command. Decoding
 * finishes before the channels code is called, so a malformed argument has no effect there.
 */
#include "app/commands/channel_commands.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "channels/channel_call.hpp"
#include "channels/channel_probe.hpp"

using nlohmann::json;

namespace pellora::app {
namespace {

// The decoder's own words for a malformed argument, like the framework's.
using Decoded = std::expected<void, std::string>;

// The first unknown key ends the check, and the list of expected names is built only then: for
// connections and destinations it reads `connections`, `destinations`. A non-empty array fails
// here too, because its index 0 is taken as the key.
Decoded only_keys(const json& object, std::initializer_list<std::string_view> known) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        std::string expected;
        for (auto name : known) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
        return std::unexpected(fmt::format("unknown field `{}`, expected one of {}", key, expected));
    }
    return {};
}

// Null counts as a wrong type here, not as a missing field. `out` is written only on success.
Decoded text_field(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
    out = it->get<std::string>();
    return {};
}

// A list of texts; absent and null give the empty list.
Decoded id_list(const json& object, const char* key, std::vector<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_array()) return std::unexpected(fmt::format("invalid type for `{}`, expected a sequence", key));
    // Texts before a bad item stay in `out`, so the caller must drop its request on failure, as
    // decode_call_request does.
    for (const auto& item : *it) {
        if (!item.is_string()) return std::unexpected(fmt::format("invalid type in `{}`, expected a string", key));
        out.push_back(item.get<std::string>());
    }
    return {};
}

std::expected<channels::CallRequest, std::string> decode_call_request(const json& value) {
    channels::CallRequest request;
    // The list is built in full, left to right, before the loop looks at it: each decoder runs,
    // and the first failure in this order is the one reported. With both an unknown key and no
    // method, the message is about the unknown key. A null request has no keys to refuse and ends
    // as a missing `method`.
    for (auto decoded : {only_keys(value, {"method", "path", "body", "bearer", "needs", "userId"}),
                         text_field(value, "method", request.method), text_field(value, "path", request.path),
                         text_field(value, "bearer", request.bearer), text_field(value, "userId", request.user_id)})
        if (!decoded) return std::unexpected(decoded.error());
    // The body is taken as it is, null included; an absent key leaves the field at its default.
    if (auto body = value.find("body"); body != value.end()) request.body = *body;
    if (auto needs = value.find("needs"); needs != value.end() && !needs->is_null()) {
        if (!needs->is_object()) return std::unexpected(std::string("invalid type for `needs`, expected a map"));
        for (auto decoded : {only_keys(*needs, {"connections", "destinations"}),
                             id_list(*needs, "connections", request.needs.connections),
                             id_list(*needs, "destinations", request.needs.destinations)})
            if (!decoded) return std::unexpected(decoded.error());
    }
    return request;
}

// A connection as its id text or {id, provider (text, null or absent)}.
std::expected<channels::ConnRef, std::string> decode_conn_ref(const json& value) {
    if (value.is_string()) return channels::ConnRef{value.get<std::string>(), std::nullopt};
    const std::string mismatch = "data did not match any variant of a connection (an id, or {id, provider})";
    // Keys other than id and provider are ignored here, unlike in the call request.
    if (!value.is_object() || !value.contains("id") || !value["id"].is_string()) return std::unexpected(mismatch);
    channels::ConnRef ref{value["id"].get<std::string>(), std::nullopt};
    if (auto provider = value.find("provider"); provider != value.end() && !provider->is_null()) {
        if (!provider->is_string()) return std::unexpected(mismatch);
        ref.provider = provider->get<std::string>();
    }
    return ref;
}

// Arguments 1 and 2 are walked item by item, and one bad item rejects the whole command, so no
// partial list gets out.
std::expected<channels::ChannelIds, Rejection> decode_channel_ids(const CommandInput& input, std::string_view command) {
    channels::ChannelIds ids{text_arg(input, 0), {}, {}};
    for (const auto& item : input.args[1]) {
        auto ref = decode_conn_ref(item);
        if (!ref) return std::unexpected(invalid_args("connections", command, ref.error()));
        ids.connections.push_back(std::move(*ref));
    }
    for (const auto& item : input.args[2]) {
        if (!item.is_string())
            return std::unexpected(invalid_args("destinations", command, "invalid type, expected a string"));
        ids.destinations.push_back(item.get<std::string>());
    }
    return ids;
}

}  // namespace

BodyResult channels_call_command(CommandInput& input) {
    auto request = decode_call_request(input.args[0]);
    if (!request) return std::unexpected(invalid_args("request", "channels_call", request.error()));
    auto result = channels::channel_call(*input.ch, std::move(*request));
    if (!result) return std::unexpected(reject(result.error()));
    return channels::call_result_json(*result);
}

BodyResult channels_probe_command(CommandInput& input) {
    auto ids = decode_channel_ids(input, "channels_probe");
    if (!ids) return std::unexpected(ids.error());
    return answer_result(channels::probe_channels(*input.ch, *ids));
}

BodyResult channels_forget_command(CommandInput& input) {
    auto ids = decode_channel_ids(input, "channels_forget");
    if (!ids) return std::unexpected(ids.error());
    return answer_result(channels::forget_channels(*input.ch, *ids));
}

}  // namespace pellora::app
