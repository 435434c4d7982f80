#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {

// The shell's side of the line protocol with pellora-agent: one JSON object
// a line, told apart by "t". These build and read the lines whose members
// the shell itself fixes.

// {"t":"cmd","id","op", the caller's members}: members of the caller's
// object named "t", "id" or "op" are dropped; a non-object adds nothing.
[[nodiscard]] nlohmann::json command_line(std::string_view id, std::string_view op, const nlohmann::json& members);

// An "ack" turned into its result (null when missing) or the error it
// carries, its code mapped to ours.
[[nodiscard]] core::CommandResult<nlohmann::json> ack_result(const nlohmann::json& ack);

// {"t":"res","id","ok":true,"result"} or {"t":"res","id","ok":false,"error":{"code","message"}}.
[[nodiscard]] nlohmann::json response_line(const nlohmann::json& id, const core::CommandResult<nlohmann::json>& answer);

// The kind of a chat request id ("chat", "job", "retry", "continue",
// "answer", "saved", "skill", "comment"); none for an id of no known form.
[[nodiscard]] std::optional<std::string> request_id_kind(std::string_view id);

// A member as text; `fallback` when missing or not text.
[[nodiscard]] std::string text_member(const nlohmann::json& object, std::string_view key, std::string fallback = {});

}  // namespace pellora::sessions
