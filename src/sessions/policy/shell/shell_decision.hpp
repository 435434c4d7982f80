#pragma once

#include "sessions/policy/evaluate_call.hpp"

namespace pellora::sessions {

// The bash tool's command line, in three steps: reading the line
// (`read_shell_line`), judging each of its commands (`judge_commands`), and
// choosing how each runs (`choose_how_commands_run`), or else the card that
// asks (`shell_card`).
[[nodiscard]] Evaluation decide_shell(const PolicyContext& context, const RuleLists& rules, const PolicyFile& state,
                                      const Decide& request);

}  // namespace pellora::sessions
