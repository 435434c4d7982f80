/*
 * Converts connection and destination records to and from their stored JSON text, and turns the
 * grant in a backend answer into a new connection record. Parsing goes through one table of value
 * positions, so the object and array forms share the same checks. The key lists given to
 * fields_of, the indexes used after it and the order in the serializers have to agree. A value
 * that fails its check rejects the whole record, never just one field.
 */
#include "channels/channel_records.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "channels/channel_rules.hpp"
#include "core/bounded_json.hpp"
#include "core/clock.hpp"

using nlohmann::json;
using nlohmann::ordered_json;

namespace pellora::channels {
namespace {

// A value that must be a whole number ≥ 0 within the type; fractions and
// negative numbers are refused.
template <class Unsigned>
std::optional<Unsigned> unsigned_value(const json& value) {
    // Parsed JSON keeps 5, -5 and 5.0 as three different number kinds, and only the first passes
    // here.
    if (!value.is_number_unsigned()) return std::nullopt;
    auto number = value.get<std::uint64_t>();
    // Without this check the cast would wrap: 4294967296 read as a 32-bit value would become 0.
    if (number > std::numeric_limits<Unsigned>::max()) return std::nullopt;
    return static_cast<Unsigned>(number);
}

std::optional<std::string> text_value(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Absent and null are "none"; anything else must read, or the whole record fails.
template <class T, class Read>
bool read_optional(const json* value, std::optional<T>& out, Read read) {
    // Leaves `out` as the caller set it, which is empty in the uses below.
    if (!value || value->is_null()) return true;
    out = read(*value);
    return out.has_value();
}

// A null pointer means the key is absent. A key holding JSON null gives a valid pointer to a null
// value, and only read_optional treats the two alike.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The record's values by position: from an object by key, from an array by
// index. They point into `parsed`, which must outlive them.
struct Fields {
    std::vector<const json*> values;
};

std::optional<Fields> fields_of(const json& parsed, std::initializer_list<const char*> keys) {
    Fields fields;
    if (parsed.is_object()) {
        // An absent key still takes its slot as a null pointer, so later values keep their
        // positions.
        for (const char* key : keys) fields.values.push_back(member(parsed, key));
        return fields;
    }
    // The array form has no keys to tell values apart, so its length must match exactly; an
    // optional value has to be written as null there.
    if (parsed.is_array() && parsed.size() == keys.size()) {
        for (const auto& value : parsed) fields.values.push_back(&value);
        return fields;
    }
    return std::nullopt;
}

// A discarded value is neither object nor array, so fields_of answers nothing for it.
json parse_quietly(std::string_view text) { return core::parse_bounded_json_or_discarded(text); }

}  // namespace

std::string serialize_connection(const Connection& record) {
    // ordered_json keeps the order of insertion, where plain json would sort the keys by name. A
    // new field belongs at the same position here and in parse_connection.
    ordered_json out;
    out["v"] = record.v;
    out["provider"] = record.provider;
    out["accessToken"] = record.access_token;
    out["refreshToken"] = record.refresh_token ? ordered_json(*record.refresh_token) : ordered_json(nullptr);
    out["expiresAt"] = record.expires_at ? ordered_json(*record.expires_at) : ordered_json(nullptr);
    out["storedAt"] = record.stored_at;
    // Bytes that aren't valid UTF-8 are written as the replacement character; the default handler
    // would throw instead.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string serialize_destination(const Destination& record) {
    ordered_json out;
    out["v"] = record.v;
    out["provider"] = record.provider;
    out["connectionId"] = record.connection_id;
    out["token"] = record.token;
    out["storedAt"] = record.stored_at;
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Connection> parse_connection(std::string_view text) {
    // Must stay alive to the end of the function, since the field pointers refer into it.
    const json parsed = parse_quietly(text);
    auto fields = fields_of(parsed, {"v", "provider", "accessToken", "refreshToken", "expiresAt", "storedAt"});
    if (!fields) return std::nullopt;
    const auto& f = fields->values;
    // Indexes 3 and 4, the refresh token and expiry, may be absent; the others are dereferenced
    // right below.
    if (!f[0] || !f[1] || !f[2] || !f[5]) return std::nullopt;
    auto v = unsigned_value<std::uint32_t>(*f[0]);
    auto provider = text_value(*f[1]);
    auto access = text_value(*f[2]);
    auto stored = unsigned_value<std::uint64_t>(*f[5]);
    if (!v || !provider || !access || !stored) return std::nullopt;
    // Aggregate initialization follows the order of the struct's members, so reordering them
    // changes what lands where.
    Connection record{*v, *provider, *access, std::nullopt, std::nullopt, *stored};
    if (!read_optional(f[3], record.refresh_token, text_value)) return std::nullopt;
    if (!read_optional(f[4], record.expires_at, unsigned_value<std::uint64_t>)) return std::nullopt;
    // Only version 1 is understood, so a text with v 2 reads as nothing even when its fields are
    // all well formed.
    if (record.v != 1 || record.provider.empty() || record.access_token.empty()) return std::nullopt;
    return record;
}

std::optional<Destination> parse_destination(std::string_view text) {
    const json parsed = parse_quietly(text);
    auto fields = fields_of(parsed, {"v", "provider", "connectionId", "token", "storedAt"});
    if (!fields) return std::nullopt;
    const auto& f = fields->values;
    // All five values are required. A JSON null gets past this test but is then refused by the
    // typed reads.
    for (const json* value : f)
        if (!value) return std::nullopt;
    auto v = unsigned_value<std::uint32_t>(*f[0]);
    auto provider = text_value(*f[1]);
    auto connection = text_value(*f[2]);
    auto token = text_value(*f[3]);
    auto stored = unsigned_value<std::uint64_t>(*f[4]);
    if (!v || !provider || !connection || !token || !stored) return std::nullopt;
    if (*v != 1 || provider->empty() || token->empty() || !is_channel_id(*connection)) return std::nullopt;
    return Destination{*v, *provider, *connection, *token, *stored};
}

std::optional<Grant> read_grant(const json& value) {
    const json *access = nullptr, *refresh = nullptr, *expires = nullptr;
    if (value.is_object()) {
        access = member(value, "accessToken");
        refresh = member(value, "refreshToken");
        expires = member(value, "expiresAt");
    } else if (value.is_array() && !value.empty() && value.size() <= 3) {
        // The size was checked to be one to three. Positions the array doesn't have leave their
        // pointers null, which read_optional takes as "none".
        access = &value[0];
        if (value.size() > 1) refresh = &value[1];
        if (value.size() > 2) expires = &value[2];
    } else {
        return std::nullopt;
    }
    if (!access || !access->is_string() || access->get_ref<const std::string&>().empty()) return std::nullopt;
    Grant grant{access->get<std::string>(), std::nullopt, std::nullopt};
    // An optional value of the wrong kind spoils the whole grant: an expiresAt of "soon" or 1.5
    // gives nothing, even beside a good access token.
    if (!read_optional(refresh, grant.refresh_token, text_value)) return std::nullopt;
    if (!read_optional(expires, grant.expires_at, unsigned_value<std::uint64_t>)) return std::nullopt;
    return grant;
}

Connection connection_from_grant(const Grant& grant, std::string provider,
                                 std::optional<std::string> fallback_refresh_token) {
    Connection record;
    record.provider = std::move(provider);
    record.access_token = grant.access_token;
    // An empty refresh token counts as none: a grant with "" and a fallback of "r1" gives "r1".
    // With neither present the record has no refresh token.
    record.refresh_token = grant.refresh_token && !grant.refresh_token->empty() ? grant.refresh_token
                                                                                : std::move(fallback_refresh_token);
    record.expires_at = grant.expires_at;
    // The new time also marks a new generation of tokens, which forced renewal and refused marks
    // compare against. `v` keeps its default of 1.
    record.stored_at = core::now_millis();
    return record;
}

}  // namespace pellora::channels
