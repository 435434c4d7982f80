#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/policy/folder_changes.hpp"
#include "sessions/policy/rule_patterns.hpp"
#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {

struct PolicyContext;

// Why a segment of a command needs the person's approval.
enum class ApprovalNeed {
    None,
    // None where the line runs confined: bash may turn a pattern into names
    // the check never sees, or the command waits until a clock ends it.
    NoneIfConfined,
    // None where the line runs confined: git in a partial clone may fetch
    // what the clone left out.
    NoneIfConfinedMayFetch,
    // Not in the allowlist, or a form of an allowlisted command (an option,
    // a sub-command) that it doesn't list.
    Needed,
    // The line runs a command inside another.
    Nested,
    // A redirection or the command's own words write a file.
    WritesFile,
    // Bash would expand part of it first (a variable, a pattern where an
    // option's value or a file to write stands, braces, a tilde form).
    Expands,
    // It names /dev/tcp/… or /dev/udp/…, which bash opens as connections.
    OpensNetwork,
    // It names a terminal or console, or a pattern that may match one.
    NamesTerminal,
    // The in-session command names a path that leads outside the session.
    PathLeadsOutside,
    // The in-session command would check a web page while tainted.
    WebCheckWhileTainted,
    // git in a repository whose own files could make it run a program.
    RepositoryMayRunPrograms,
    // git where the check can't vouch for which repository it uses.
    RepositoryUnclear,
    // Only because the conversation read the web and an allowlisted reader
    // names a place outside the session.
    OutsideWhileTainted,
    // Only because the conversation read the web and an allowlisted reader
    // would read the app's records in .pellora.
    AppRecordsWhileTainted,
    // Only because the conversation read the web and an allowlisted reader
    // would read a file with other names too (a hard link).
    LinkedWhileTainted,
    // Only because the conversation read the web and, as root, an allowlisted
    // walk holds more than can be checked for such a link.
    UncheckedWalkWhileTainted,
    // A pattern matches a file in the session folder named like an option.
    OptionNamedFile,
    // Only because the conversation read the web and the in-session command
    // names another project than the session's.
    OtherProjectWhileTainted,
    // Only because the conversation read the web and the in-session command
    // labels or publishes content named by id, which may be another
    // project's; no rule lets it.
    ContentByIdWhileTainted,
    // The in-session command would write in .pellora, where the app keeps
    // the session's records; no rule lets it.
    WritesAppRecords,
    // It runs after a change of folder the check can't follow (cd alone,
    // cd -, popd), so where it starts is unknown.
    AfterUnknownFolder,
    // A command of the allowlist would run another program through its own
    // words (rg --pre, find -exec, git -c alias.x=!…); no rule lets it.
    RunsProgram,
};

// `segment_approval_need` wherever the segment may start: the first need
// that no confinement meets, else one that only confinement meets.
[[nodiscard]] ApprovalNeed segment_need_where_it_starts(const PolicyContext& context, const SegmentFolders& where,
                                                        bool nested, bool tainted,
                                                        std::span<const CompiledRule> allow_rules,
                                                        const ShellSegment& segment);

// The allowlist, the in-session command's visibility arguments, and the
// person's allow rules (`allow_rules`, already without shell allow rules
// while tainted), applied to one segment.
[[nodiscard]] ApprovalNeed segment_approval_need(const PolicyContext& context, bool nested, bool tainted,
                                                 std::span<const CompiledRule> allow_rules,
                                                 const ShellSegment& segment);

// For a command the allowlist knows (past wrappers that take nothing of
// their own): the way its words would make it run another program, as a
// card names it (`program_run_by_words`).
[[nodiscard]] std::optional<std::string> program_the_command_would_run(const ShellSegment& segment);

// The person's allow rules alone (no allowlist) let the segment through.
[[nodiscard]] bool segment_allowed_by_rules(const PolicyContext& context, bool nested, bool tainted,
                                            std::span<const CompiledRule> allow_rules, const ShellSegment& segment);

// The segment runs without approval where the line runs confined.
[[nodiscard]] bool runs_if_confined(ApprovalNeed need);

[[nodiscard]] bool segment_needs_approval(const PolicyContext& context, bool nested, bool tainted,
                                          std::span<const CompiledRule> allow_rules, const ShellSegment& segment);

// pellora visibility ask|check: the in-session command reading the web.
[[nodiscard]] bool is_visibility_web_command(std::span<const std::string> words);

// The segment runs the in-session command's web reads (visibility ask or
// check) in a form bash reaches: named by any path, with options before and
// between its words, behind wrappers and inside the command lines they run
// (time pellora --json visibility check, bash -c 'pellora visibility ask').
// Words that only mention them (grep "pellora visibility check" docs) don't.
[[nodiscard]] bool runs_visibility_web_read(std::span<const std::string> words);

// The words after "pellora visibility" name a known sub-command with its
// accepted options and safe relative paths.
[[nodiscard]] bool visibility_args_allowed(std::span<const std::string> words);

// Not empty, not absolute or home-relative, no backslash, "$", backquote or
// ".." component.
[[nodiscard]] bool safe_relative_path(std::string_view text);

// The prefix rule a person may add for a segment's command, such as
// "Shell(git push:*)"; nothing for assignments and program paths.
[[nodiscard]] std::optional<std::string> suggest_shell_rule(std::span<const std::string> words);

}  // namespace pellora::sessions
