#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/policy_types.hpp"
#include "tools/command_runner.hpp"

namespace pellora::testing {

// How the agent runs a line the policy let through, as it reads the answer:
// confined by the kernel where it says so (held to the session folder while
// tainted), with the commands it lets out of the fence.
inline std::optional<agent::ConfinementNeed> need_of(const sessions::Evaluation& outcome, bool tainted) {
    if (!outcome.confine) return std::nullopt;
    agent::ConfinementNeed need{.tainted = tainted, .programs = outcome.programs};
    need.commands = static_cast<unsigned>(std::max<std::size_t>(1, outcome.segments));
    need.clock = outcome.clock;
    for (const auto& command : outcome.outside)
        need.outside.push_back({command.at, command.words, command.patterns, command.allowlisted});
    return need;
}

// The same answer as the policy host gives it.
inline sessions::Evaluation evaluation_of(const sessions::PolicyVerdict& verdict) {
    sessions::Evaluation outcome = sessions::Evaluation::allow();
    outcome.confine = verdict.confine.has_value();
    if (verdict.confine) outcome.programs = verdict.confine->programs;
    outcome.segments = verdict.segments;
    outcome.outside = verdict.outside;
    outcome.clock = verdict.clock;
    return outcome;
}

// The line run so, by bash in `session`, with git's settings for the agent's
// commands and the environment a person's agent has.
inline agent::CommandEnd run_as_the_agent(const std::filesystem::path& session, const std::filesystem::path& home,
                                          const sessions::Evaluation& outcome, bool tainted, const std::string& line) {
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"LANG", "C.UTF-8"}};
    std::atomic<bool> stop{false};
    return agent::run_shell_command("/bin/bash", line, session, env, need_of(outcome, tainted), stop, nullptr);
}

}  // namespace pellora::testing
