#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::core {

// JSON text that never throws, for every write: a text member that isn't
// UTF-8 (a file name, a path, a program's output) has each bad byte
// replaced by U+FFFD instead of ending the thread that writes it.
template <class Json>
[[nodiscard]] std::string dump_json(const Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// A JSON object with the map's keys in ascending byte order.
template <class Value>
[[nodiscard]] nlohmann::json json_object_from_map(const std::map<std::string, Value>& map) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : map) out[key] = value;
    return out;
}

// Steps through a JSON array: the next item as text, or nothing at the end.
// An item that is not a text sets `failed` and ends the walk.
[[nodiscard]] std::optional<std::string> next_json_string_item(nlohmann::json::const_iterator& it,
                                                               nlohmann::json::const_iterator end,
                                                               bool& failed);

// An array of texts as a list; nothing when the value is not an array or any
// item is not a text (the whole value then counts as not given).
[[nodiscard]] std::optional<std::vector<std::string>> json_string_list(const nlohmann::json& value);

}  // namespace pellora::core
