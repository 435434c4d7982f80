#pragma once

#include <span>
#include <vector>

#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/shell/line_reading.hpp"

namespace pellora::sessions {

// The second step of deciding a command line: what lets each of its simple
// commands through, if anything does.
enum class CommandRole {
    // Neither the allowlist nor a rule of the person's lets it through here.
    Asks,
    // A change of folder (cd, pushd, popd) the allowlist or a rule lets
    // through: a builtin of the shell, which runs no program.
    FolderChange,
    // The allowlist lets it through, perhaps only inside the kernel's fence
    // (a pattern, tail -f): it runs inside it.
    Fenced,
    // The in-session pellora command, whose arguments the allowlist checks:
    // it must reach the app and the backend, so it never runs fenced.
    InSession,
    // Only a rule of the person's lets it through: it runs as the rule says,
    // outside the fence, and nothing else on its line with it.
    Ruled,
};

struct CommandJudgement {
    // With the person's rules, wherever it may start.
    ApprovalNeed need = ApprovalNeed::None;
    CommandRole role = CommandRole::Asks;
};

// Each simple command of the line, judged where it may start.
[[nodiscard]] std::vector<CommandJudgement> judge_commands(const PolicyContext& context, const ReadShellLine& read,
                                                           std::span<const CompiledRule> allow_rules, bool tainted);

}  // namespace pellora::sessions
