#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "sessions/session_runtime.hpp"

namespace pellora::sessions {

// The error of typing into a terminal whose program has ended.
[[nodiscard]] std::error_code agent_not_running_error();

// Writes bytes to the terminal and keeps the typing bookkeeping; answers the
// number of this write.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> write_to_agent(LiveAgent& agent, std::string_view bytes);

// Types a message once the terminal is quiet (at most 45 s), as one
// bracketed paste when the program asked for it, then presses Enter.
// Answers whether the paste form was used.
[[nodiscard]] std::expected<bool, std::error_code> send_to_agent_terminal(LiveAgent& agent, std::string_view text);

// The same, with the text worded at the moment of typing for the paste mode
// the program then has (true: it will arrive as one bracketed paste).
[[nodiscard]] std::expected<bool, std::error_code> send_to_agent_terminal(
    LiveAgent& agent, const std::function<std::string(bool paste)>& compose);

// Quiet for 3 s, nothing half-typed, no input for 2 s, and running.
[[nodiscard]] bool agent_is_idle(const LiveAgent& agent);

struct OutputSnapshot {
    std::string kept;  // at most the last 1 MiB
    std::uint64_t total = 0;
};
[[nodiscard]] OutputSnapshot output_snapshot(const LiveAgent& agent);

// Types the notice of an ended image job into an idle agent that takes
// bracketed paste, and presses Enter only once the paste shows on screen.
void type_into_agent(std::shared_ptr<OpenSession> session, std::string job_id, std::string text,
                     std::shared_ptr<LiveAgent> agent);

}  // namespace pellora::sessions
