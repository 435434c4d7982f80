#include "sessions/policy/shell/line_reading.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/known_parameters.hpp"
#include "sessions/policy/wrapper_words.hpp"

namespace pellora::sessions {
namespace {

// Deny and ask rules hold for their command under a wrapper too (time rm,
// sudo -u x rm, bash -c 'rm …').
bool matches(const CompiledRule& rule, const ShellSegment& segment) {
    auto* shell = std::get_if<ShellMatcher>(&rule.matcher);
    if (!shell) return false;
    auto texts = wrapped_texts(segment.words);
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return shell_rule_matches(*shell, text); });
}

}  // namespace

std::variant<ReadShellLine, Evaluation> read_shell_line(const PolicyContext& context, const RuleLists& rules,
                                                        std::string command) {
    if (command.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return Evaluation::deny("Give a command to run.");
    ReadShellLine read;
    read.line = split_shell_segments(command);
    for (const auto& segment : read.line.segments)
        for (const auto& rule : rules.deny)
            if (matches(rule, segment)) return Evaluation::deny(fmt::format("A rule denies this command: {}.", rule.pattern));
    for (const auto& segment : read.line.segments)
        if (runs_visibility_web_read(segment.words)) {
            read.taint = TaintSource{"shell", core::first_chars(command, 500), core::now_millis()};
            break;
        }
    for (const auto& segment : read.line.segments)
        for (const auto& rule : rules.ask)
            if (matches(rule, segment)) read.ask_matches.push_back(&rule);
    // Rules matched the words as written; the allowlist reads them with what
    // it knows of $HOME and $PWD filled in.
    read.line = with_known_parameters(context, command, read.line);
    read.folders = segment_folders(context, read.line);
    read.command = std::move(command);
    return read;
}

}  // namespace pellora::sessions
