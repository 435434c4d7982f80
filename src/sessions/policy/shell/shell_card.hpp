#pragma once

#include <optional>

#include "sessions/policy/shell/command_judgement.hpp"
#include "sessions/policy/policy_file.hpp"
#include "sessions/policy/shell/run_choice.hpp"

namespace pellora::sessions {

// Why the pellora tool, or the in-session command, asks to reach another
// project than the session's from a conversation that read the web.
inline constexpr std::string_view other_project_detail =
    "This conversation read the web, so it stays in this session’s project: reaching another project asks every "
    "time.";

// The card for a command line that asks: because of an ask rule or the
// mode, because some of its commands need the person (`judged`), or because
// the line can't run split as its commands would each run (`line_asks`).
// Its reason is the first that applies; it offers a rule only where that
// rule answers the reason, and accepted lets that one command through.
[[nodiscard]] Evaluation shell_card(const PolicyContext& context, const ReadShellLine& read,
                                    std::span<const CommandJudgement> judged, const std::optional<LineAsks>& line_asks,
                                    const PolicyFile& state);

}  // namespace pellora::sessions
