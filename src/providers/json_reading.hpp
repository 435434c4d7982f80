#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Walking answers of outside programs whose shape is never guaranteed: each
// step yields nothing instead of throwing when the value isn't what it should be.
namespace pellora::providers::json_reading {

inline const nlohmann::json* member(const nlohmann::json* value, const char* key) {
    if (!value || !value->is_object()) return nullptr;
    auto it = value->find(key);
    return it == value->end() ? nullptr : &*it;
}

inline const nlohmann::json* item(const nlohmann::json* value, std::size_t index) {
    if (!value || !value->is_array() || value->size() <= index) return nullptr;
    return &(*value)[index];
}

inline const std::string* text(const nlohmann::json* value) {
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Without the white space (ASCII) at both ends.
inline std::string_view trim_space(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace pellora::providers::json_reading
