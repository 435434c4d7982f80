#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sessions/policy/policy_file.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/rule_patterns.hpp"

namespace pellora::sessions {

struct Decide;
struct PolicyContext;

// What the policy says about one tool call, before the host's bookkeeping:
// allow (perhaps tainting the conversation), deny with a reason for the
// agent, or ask with an approval card (and the taint the call brings if the
// person allows it).
struct Evaluation {
    enum class Kind { Allow, Deny, Ask };
    Kind kind = Kind::Allow;
    std::string reason;
    nlohmann::json approval;
    std::optional<TaintSource> taint;
    // A command let through by the built-in allowlist alone: the agent runs
    // it confined by the kernel.
    bool confine = false;
    // For such a command, the programs its simple commands name (their first
    // words), which the agent lets run wherever PATH finds them.
    std::vector<std::string> programs;
    // A line the allowlist let through beside the in-session command, which
    // runs unconfined: the agent still holds it to its limits of memory and
    // processor time, as its filters (jq, grep) may run away.
    bool limit = false;
    // For a command run confined or within limits: the simple commands of
    // its line, among which the agent shares the memory budget where it
    // can't hold the whole command to it at once.
    std::size_t segments = 0;
    // For a confined line: the commands that run outside the fence. Its
    // fenced part then runs only the programs it names, with no clock.
    std::vector<OutsideCommand> outside;
    // With commands outside: the line keeps the fenced line's clock, for a
    // fenced command of it that follows its input until stopped (tail -f).
    bool clock = true;

    [[nodiscard]] static Evaluation allow(std::optional<TaintSource> taint = std::nullopt) {
        return {Kind::Allow, {}, nullptr, std::move(taint), false};
    }
    [[nodiscard]] static Evaluation deny(std::string reason) { return {Kind::Deny, std::move(reason), nullptr, {}, false}; }
    [[nodiscard]] static Evaluation ask(nlohmann::json card, std::optional<TaintSource> taint = std::nullopt) {
        return {Kind::Ask, {}, std::move(card), std::move(taint), false};
    }
};

// The rules in force, by effect, each list in the order they apply: the
// built-in rules, then the person's (their shell allow rules left out while
// the conversation is tainted).
struct RuleLists {
    std::vector<CompiledRule> deny, ask, allow;
};
[[nodiscard]] RuleLists compile_rules(const PolicyFile& state);

// Decides a tool call from the agent's state; reads it, changes nothing.
[[nodiscard]] Evaluation evaluate_tool_call(const PolicyContext& context, const PolicyFile& state,
                                            const Decide& request);

// The file tools (read, look, write, edit).
[[nodiscard]] Evaluation decide_file_call(const PolicyContext& context, const RuleLists& rules, std::string_view mode,
                                          bool tainted, FileAccess access, std::string_view path_text);

// The pellora tool's image_generate.
[[nodiscard]] Evaluation decide_image_spend(std::span<const Allowance> allowances, std::string_view mode,
                                            const Decide& request);

// A resumed conversation's publication.
[[nodiscard]] Evaluation publish_again_card(const Decide& request);

}  // namespace pellora::sessions
