#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sessions/panel/tool_result.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

struct AskQuestion {
    std::string id;    // "q" and 8 of a-z, 0-9
    std::string text;  // cleaned, 5 to 300 characters
};

// A project's AI answers settings as an ask uses them, checked.
struct AnswersSettings {
    std::uint64_t version = 0;
    std::vector<AskQuestion> questions;  // 1 to 10
    std::vector<std::string> names;      // 1 to 5
    std::vector<std::string> competitors;  // 0 to 10
};

// The cleaned texts of body[key], first spellings of case-blind repeats
// kept, or the reason they can't be asked.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_settings_list(const nlohmann::json& body,
                                                                                      std::string_view key,
                                                                                      std::size_t maximum);

// The backend's settings answer checked strictly: no_questions or
// settings_invalid (409) saying exactly what can't be asked.
[[nodiscard]] std::expected<AnswersSettings, sessions::ToolResult> check_answers_settings(
    const nlohmann::json& body, std::string_view project_name);

// Fetches the settings through the account bridge (the interface makes the
// call, waiting up to 20 s) and checks them.
[[nodiscard]] std::expected<AnswersSettings, sessions::ToolResult> read_answers_settings(
    sessions::SessionRuntime& rt, std::string_view user_id, std::string_view project_id,
    std::string_view project_name);

// A text from outside on one line: cleaned (line feeds become spaces) and
// trimmed; the empty text for anything but a text.
[[nodiscard]] std::string cleaned_line(const nlohmann::json& value);

[[nodiscard]] nlohmann::json questions_json(const std::vector<AskQuestion>& questions);

}  // namespace pellora::visibility
