#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"
#include "visibility/asks/next_steps.hpp"

namespace pellora::sessions {
class OpenSession;
}

namespace pellora::visibility {

// The AI answers check posted to the account: everything from the kept ask,
// the agent's next steps and suggested names, under the mutation id named by
// the project and the ask.
[[nodiscard]] nlohmann::json build_answers_check(std::string_view project_id, const nlohmann::json& kept_ask,
                                                 const NextSteps& next_steps);

// The panel command behind `pellora visibility save --kind ai_answers`: the
// answers.json an ask wrote only names the ask; the kept ask is what is
// saved, with the agent's next steps, through the interface (90 s).
[[nodiscard]] sessions::ToolResult visibility_save(const sessions::OpenSession& session, const nlohmann::json& body);

}  // namespace pellora::visibility
