#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

// A text member of what an agent or the chat sent; the empty text when the
// value is no object, the member is missing or it is not text.
[[nodiscard]] inline std::string text_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace pellora::sessions
