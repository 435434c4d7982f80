/*
 * Turns parsed JSON into checked field values for stored records. JsonRecord settles the shape
 * once on construction, so a lookup only has to tell an array from an object, and each mismatch
 * goes through fail_malformed as an exception.
 */
#include "core/json_record.hpp"

using nlohmann::json;

namespace pellora::core {

void fail_malformed(const std::string& why) { throw MalformedJson(why); }

// Keeps a reference, so the JSON value must outlive the record. Short arrays pass: with three
// fields, [1, 2] is accepted and find(2, ...) gives nullptr, while four values are refused.
JsonRecord::JsonRecord(const json& value, std::size_t fields, const char* what) : m_value(value) {
    if (value.is_object()) return;
    if (!value.is_array()) fail_malformed(std::string("expected ") + what);
    if (value.size() > fields) fail_malformed(std::string("too many values for ") + what);
}

const json* JsonRecord::find(std::size_t index, const char* key) const {
    if (m_value.is_array()) return index < m_value.size() ? &m_value[index] : nullptr;
    auto it = m_value.find(key);
    return it == m_value.end() ? nullptr : &*it;
}

const json& JsonRecord::required(std::size_t index, const char* key) const {
    const json* v = find(index, key);
    if (!v) fail_malformed(std::string("missing field `") + key + "`");
    return *v;
}

std::string json_text(const json& v, const char* key) {
    if (!v.is_string()) fail_malformed(std::string("`") + key + "` is not a text");
    return v.get<std::string>();
}

bool json_boolean(const json& v, const char* key) {
    if (!v.is_boolean()) fail_malformed(std::string("`") + key + "` is not a boolean");
    return v.get<bool>();
}

std::optional<json> parse_json_refusing_duplicates(std::string_view text, const RepeatsAllowed& allowed) {
    auto value = parse_bounded_json_refusing_duplicates(text, allowed);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace pellora::core
