#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::agent {

// What the chat records of an app action that succeeded, from the action's
// name and the body the app answered: "view_shown" for a view shown or
// updated in the panel, one "published" per publication posted or handed to
// the person for review. Other actions record nothing.
[[nodiscard]] std::vector<nlohmann::json> action_events(const std::string& action, const nlohmann::json& body);

}  // namespace pellora::agent
