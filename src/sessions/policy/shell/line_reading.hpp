#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/folder_changes.hpp"
#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {

// The first step of deciding a command line: the line as the policy reads it
// before it judges any command of it.
struct ReadShellLine {
    std::string command;  // as the agent sent it; bash runs these bytes
    // Its simple commands, with $HOME and $PWD filled in where they are known.
    ShellLine line;
    // Per simple command: where it may start, after the line's changes of
    // folder (as bash's cd lands).
    std::vector<SegmentFolders> folders;
    // The ask rules that match a command of it, in command and then rule order.
    std::vector<const CompiledRule*> ask_matches;
    // The line reads the web through the in-session command.
    std::optional<TaintSource> taint;
};

// Reads a command line; an empty one, or one a deny rule matches, is refused
// with the reason (the `Evaluation` to answer).
[[nodiscard]] std::variant<ReadShellLine, Evaluation> read_shell_line(const PolicyContext& context,
                                                                      const RuleLists& rules, std::string command);

}  // namespace pellora::sessions
