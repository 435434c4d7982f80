#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {

class OpenSession;
class SessionRuntime;
struct ViewMeta;

// The person's answers to a question view: checked against its form,
// recorded in the view, and delivered to the asking agent (typed into its
// terminal) or held in session.json until it runs again. Answers
// {delivery, view}.
[[nodiscard]] core::CommandResult<nlohmann::json> question_answer_body(SessionRuntime& rt, std::string_view session_id,
                                                                       std::string_view view_id,
                                                                       const nlohmann::json& answers);

// The text of one question's recorded entry (none: no answer).
[[nodiscard]] std::string answer_text(const nlohmann::json& question, const nlohmann::json* entry);

// "[pellora] Answers to …" with one line per question; the multi-line form
// for terminals that take a bracketed paste, else one line.
[[nodiscard]] std::string answers_message(std::string_view view_name, const nlohmann::json& form,
                                          const nlohmann::json& answer, bool multi_line);

// The answers as the chat view shows them: {title, rows: [[label, answer text], …]}.
[[nodiscard]] nlohmann::json answers_chat_data(const nlohmann::json& form, const nlohmann::json& answer);

// Turns a delivery that failed or could not start into a held message (one
// per view at most) and marks the view "held". The answered view as it was
// recorded words the message when the view is no longer in the record.
void hold_answers(OpenSession& session, const ViewMeta& answered);

// Every occurrence of `ch` replaced by `replacement`.
[[nodiscard]] std::string replace_char_with_text(std::string_view text, char ch, std::string_view replacement);

}  // namespace pellora::sessions
