#pragma once

#include <expected>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::visibility {

// The agent's next steps and suggested names, as given, once they fit the
// kept ask: one step for each question an assistant didn't name the product
// in, plain short texts, names not yet in the lists.
struct NextSteps {
    nlohmann::json steps = nlohmann::json::array();
    nlohmann::json suggested = nlohmann::json::array();
};

// next_steps_invalid with every problem (the first three in the message),
// or next_steps_missing naming the questions still without a step.
[[nodiscard]] std::expected<NextSteps, sessions::ToolResult> check_next_steps(const nlohmann::json& document,
                                                                              const nlohmann::json& kept_ask);

}  // namespace pellora::visibility
