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

// The fields of a failed app action the chat words in the person's
// language: the action, the app's own reason (the `message` of the failure
// `body` answers) and, for a publish whose review request went out before
// its direct send failed, `requested`.
[[nodiscard]] nlohmann::json action_failure(const std::string& action, const nlohmann::json& body);
[[nodiscard]] nlohmann::json action_failure(const std::string& action, const std::string& reason, const nlohmann::json& details);

}  // namespace pellora::agent
