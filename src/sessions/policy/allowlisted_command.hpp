#pragma once

#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {

struct PolicyContext;

// How the built-in allowlist judges one simple command whose words are
// known (no unmodelled expansion, no redirection to a file).
enum class AllowlistVerdict {
    Runs,                // harmless: runs without approval
    NotAllowed,          // not in the allowlist, or an option nobody listed
    OutsideWhileTainted, // harmless, but it would read outside the session while tainted
};

[[nodiscard]] AllowlistVerdict judge_allowlisted(const PolicyContext& context, bool tainted,
                                                 const ShellSegment& segment);

}  // namespace pellora::sessions
