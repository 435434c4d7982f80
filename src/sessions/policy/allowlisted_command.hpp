#pragma once

#include <optional>
#include <string>

#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {

struct PolicyContext;

// How the built-in allowlist judges one simple command whose words are
// known (no unmodelled expansion, no redirection to a file).
enum class AllowlistVerdict {
    Runs,                // harmless: runs without approval
    // Harmless only confined: bash turns a pattern into file names the check
    // never sees (which may read like options, or lead out through links),
    // or the command waits for its file to grow (tail -f) until the confined
    // line's clock ends it. Under confinement no option can make the command
    // write, connect or run anything outside, and while tainted the kernel
    // holds its reads to the session and the system's folders.
    RunsConfined,
    // Harmless only confined: git in a partial clone fetches what the clone
    // left out, and only the confinement keeps that off the network.
    RunsConfinedMayFetch,
    NotAllowed,              // not in the allowlist, or an option nobody listed
    // A pattern stands where bash could make more words of it, or other
    // options, than the check can vouch for.
    Expands,
    NamesTerminal,           // it opens a terminal or console
    // git in a repository whose own files could make it run a program
    RepositoryMayRunPrograms,
    // git where the check can't vouch for which repository it uses: its
    // reading and git's own answer differ, or git gave none
    RepositoryUnclear,
    OutsideWhileTainted,     // harmless, but it would read outside the session while tainted
    AppRecordsWhileTainted,  // harmless, but it would read the app's records in .pellora while tainted
    // While tainted, it would read a file that has other names too (a hard
    // link), by a name it is given or, as root, one only root may read on
    // its walk.
    LinkedWhileTainted,
    // While tainted as root, its walk holds too many files to check for such
    // a link, or one that couldn't be looked at.
    UncheckedWalkWhileTainted,
    OptionNamedFile,         // a pattern matches a file here named like an option
};

// What a segment does where it runs unconfined, beside the in-session
// command: only transform what comes in on its input (a filter such as jq,
// grep or head with no file to open) and write nothing; open files; or
// wait for its input to grow until something stops it (tail -f), which no
// clock does there; or read the environment (jq env), which is the agent's
// own there, its token among it.
enum class UnconfinedUse { InputOnly, OpensFiles, RunsUntilStopped, ReadsEnvironment };
[[nodiscard]] UnconfinedUse unconfined_use(const ShellSegment& segment);

// The path, walked as the kernel walks it from the session folder, leads
// into .pellora, where the app keeps this session's records; when it is only
// read, this agent's own output folder there doesn't count.
[[nodiscard]] bool leads_into_app_records(const PolicyContext& context, std::string_view path, bool writes);

// For git in a repository whose own files could make it run a program:
// what could, as a card names it.
[[nodiscard]] std::optional<std::string> repository_program_cause(const PolicyContext& context,
                                                                  const ShellSegment& segment);

// For git where the check can't vouch for which repository it uses: why,
// as a card says it.
[[nodiscard]] std::optional<std::string> repository_unclear_cause(const PolicyContext& context,
                                                                  const ShellSegment& segment);

// The command only lists names or looks at entries (ls, stat, du, find,
// tree), opening no file it names but folders, and bash opens none for it.
[[nodiscard]] bool lists_names_only(const ShellSegment& segment);

// The command whose name stands at `program` among the segment's words (past
// wrappers such as time) opens files the line doesn't name: those a walk
// reaches through links (grep -R, rg -L) or a file of names lists
// (--files0-from). Where the line runs unconfined, one of them may be a
// terminal.
[[nodiscard]] bool opens_files_the_line_does_not_name(const ShellSegment& segment, std::size_t program = 0);

// A leading pattern of the segment matches a name in the folder where it
// runs that begins with "-", so bash would hand the command an option.
[[nodiscard]] bool pattern_matches_option_named_file(const PolicyContext& context, const ShellSegment& segment);

// The command follows its input until something stops it (tail -f): only
// a clock ends it.
[[nodiscard]] bool waits_until_stopped(const ShellSegment& segment);

// The allowlist judges this program's words (the first word of a segment):
// it knows the program, whatever it makes of these words.
[[nodiscard]] bool allowlisted_program(std::string_view word);

[[nodiscard]] AllowlistVerdict judge_allowlisted(const PolicyContext& context, bool tainted,
                                                 const ShellSegment& segment);

}  // namespace pellora::sessions
