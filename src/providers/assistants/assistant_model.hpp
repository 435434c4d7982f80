#pragma once

#include <optional>
#include <string>
#include <vector>

#include "providers/assistants/assistants.hpp"

namespace pellora::providers {

// The model a row picks among the candidate ids (already filtered to chat
// models with the row's prefix, sorted and without repeats): versioned
// patterns first, then the preferred ids, then the family prefixes.
[[nodiscard]] std::optional<std::string> pick_assistant_model(const AssistantRow& row,
                                                              const std::vector<std::string>& candidates);

}  // namespace pellora::providers
