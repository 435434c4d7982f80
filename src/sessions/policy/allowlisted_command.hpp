#pragma once

#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {

struct PolicyContext;

// How the built-in allowlist judges one simple command whose words are
// known (no unmodelled expansion, no redirection to a file).
enum class AllowlistVerdict {
    Runs,                // harmless: runs without approval
    // Harmless only confined: bash may turn a pattern into file names that
    // read like options, and under confinement an option can't make the
    // command write, connect or run anything outside.
    RunsConfined,
    // Harmless only confined: git in a partial clone fetches what the clone
    // left out, and only the confinement keeps that off the network.
    RunsConfinedMayFetch,
    NotAllowed,             // not in the allowlist, or an option nobody listed
    // git in a repository whose own files could make it run a program
    RepositoryMayRunPrograms,
    OutsideWhileTainted,    // harmless, but it would read outside the session while tainted
    AppRecordsWhileTainted, // harmless, but it would read the app's records in .pellora while tainted
    OptionNamedFile,        // a pattern matches a file here named like an option
};

// The segment only transforms what comes in on its input (a filter such as
// jq, grep or head with no file to open) and writes nothing: running it
// unconfined beside the in-session command reaches no file.
[[nodiscard]] bool reads_only_its_input(const ShellSegment& segment);

// The path, walked as the kernel walks it from the session folder, leads
// into .pellora, where the app keeps this session's records; when it is only
// read, this agent's own output folder there doesn't count.
[[nodiscard]] bool leads_into_app_records(const PolicyContext& context, std::string_view path, bool writes);

[[nodiscard]] AllowlistVerdict judge_allowlisted(const PolicyContext& context, bool tainted,
                                                 const ShellSegment& segment);

}  // namespace pellora::sessions
