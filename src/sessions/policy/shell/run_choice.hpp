#pragma once

#include <span>
#include <variant>
#include <vector>

#include "sessions/policy/allowlisted_command.hpp"
#include "sessions/policy/shell/command_judgement.hpp"

namespace pellora::sessions {

// The third step of deciding a command line every command of which is let
// through: how each runs. Commands the allowlist lets through run inside the
// kernel's fence (Landlock and the syscall filter; while tainted, the view
// of the session and nobody's identity); a command only a person's rule lets
// through runs outside it, as does the in-session command beside it, and
// nothing else on the line gains from that: the line's shell, with every
// redirection and expansion, stays inside, and hands the fence's keeper
// exactly the words the rule was judged for. Where a line can't be split so,
// it asks, and `LineAsks` says why.
struct LineAsks {
    enum class Why {
        // The kernel can't fence the allowlist's commands here (no Landlock,
        // or as root while tainted, no way to run them as nobody).
        Unconfinable,
        // A rule covers a builtin whose effect doesn't cross the fence
        // (ulimit, kill), while others of the line must stay inside it.
        BoundBuiltin,
        // Where bash starts a command the rule covers can't be told from the
        // line's text.
        NoPlace,
        // The in-session command runs unconfined, and a command beside it
        // would too: one that opens files, follows its input or reads the
        // environment.
        InSessionBeside,
    };
    Why why;
    // The commands the card is about: the one it offers a rule for, where it
    // is a single one.
    std::vector<const ShellSegment*> named;
    // The command the person's rule lets through (BoundBuiltin, NoPlace).
    const ShellSegment* ruled = nullptr;
    // InSessionBeside: what the command beside it does.
    UnconfinedUse beside = UnconfinedUse::OpensFiles;
};

[[nodiscard]] std::variant<Evaluation, LineAsks> choose_how_commands_run(const PolicyContext& context,
                                                                         const ReadShellLine& read,
                                                                         std::span<const CommandJudgement> judged,
                                                                         std::span<const CompiledRule> allow_rules,
                                                                         bool tainted);

}  // namespace pellora::sessions
