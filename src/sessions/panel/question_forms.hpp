#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {

class OpenSession;

// "#" and six hexadecimal digits, either case.
[[nodiscard]] bool is_hex_colour(std::string_view text);

// Checks a question file and answers it cleaned (title, intro, questions),
// or every problem found, in the order found.
[[nodiscard]] std::expected<nlohmann::json, std::vector<std::string>> parse_question_file(
    const nlohmann::json& form, const std::optional<std::string>& title);

// Validates request.form (with request.title) and opens it as the question
// view "ask-<n>"; saves session.json and announces the view and the agent.
[[nodiscard]] ToolResult ask_questions(OpenSession& session, std::string_view agent_id, const nlohmann::json& request);

}  // namespace pellora::sessions
