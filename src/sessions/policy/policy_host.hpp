#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "sessions/policy/policy_types.hpp"

namespace pellora::sessions {

class OpenSession;

// A session's tool-call policy, shared by every agent of the session. The
// built-in agent's tool calls are decided here (and may wait for the person's
// answer to an approval card); the chat panel's policy operations change the
// agent's state; every panel command any agent sends passes
// gate_panel_command first. Callers take a reference with
// session_policy_host and use it without holding the session's locks.
class PolicyHost {
public:
    virtual ~PolicyHost() = default;

    // Decides one tool call. An ask answers the approval card the agent then
    // waits on with wait().
    [[nodiscard]] virtual PolicyVerdict decide(const PolicyContext& context, const Decide& request) = 0;

    // Blocks until the person answered the card of that call, the card is
    // gone, or the asking process (context.gen) ended. Answers the object the
    // agent reads: {"answer", "decision", ...}.
    [[nodiscard]] virtual nlohmann::json wait(const PolicyContext& context, std::string_view call_id) = 0;

    // The agent gave up a call: its card and any uncollected answer go.
    virtual void withdraw_approval(const PolicyContext& context, std::string_view call_id) = 0;

    // The chat panel's policy operations, {"op": …, …}: approval_answer,
    // deny_pending, set_mode, clear_taint, remove_rule, remove_allowance.
    // Answers {"policy": snapshot or null}.
    [[nodiscard]] virtual core::CommandResult<nlohmann::json> panel_op(const PolicyContext& context,
                                                                        const nlohmann::json& op) = 0;

    // The agent's policy state as the chat shows it; none without a policy.
    [[nodiscard]] virtual std::optional<nlohmann::json> snapshot(const PolicyContext& context) = 0;

    // Nothing lets the command through; a text is the reason for a refusal
    // (answered as 403 not_allowed).
    [[nodiscard]] virtual std::optional<std::string> gate_panel_command(const OpenSession& session,
                                                                        std::string_view agent_id,
                                                                        const nlohmann::json& request) = 0;

    // The agent read outside content ({"source", "detail"}); true when this
    // report made the conversation tainted.
    [[nodiscard]] virtual bool report_taint(const PolicyContext& context, const nlohmann::json& report) = 0;

    // The agent process of context.gen has ended: its waits return withdrawn.
    virtual void note_agent_ended(const PolicyContext& context) = 0;

    // The in-session command read the web (`detail`: what it read) with the
    // token of that agent of the session. For the built-in agent the
    // conversation is marked with the source "shell", whatever its command
    // line looked like; other agents have no conversation here to mark.
    virtual void report_shell_read(const OpenSession& session, std::string_view agent_id, std::string detail) = 0;
};

// The host a session has before its own policy is installed: it keeps no
// state, lets panel commands through and lets the built-in agent only read.
class FallbackPolicyHost : public PolicyHost {
public:
    [[nodiscard]] PolicyVerdict decide(const PolicyContext& context, const Decide& request) override;
    [[nodiscard]] nlohmann::json wait(const PolicyContext& context, std::string_view call_id) override;
    void withdraw_approval(const PolicyContext& context, std::string_view call_id) override;
    [[nodiscard]] core::CommandResult<nlohmann::json> panel_op(const PolicyContext& context,
                                                                const nlohmann::json& op) override;
    [[nodiscard]] std::optional<nlohmann::json> snapshot(const PolicyContext& context) override;
    [[nodiscard]] std::optional<std::string> gate_panel_command(const OpenSession& session,
                                                                std::string_view agent_id,
                                                                const nlohmann::json& request) override;
    [[nodiscard]] bool report_taint(const PolicyContext& context, const nlohmann::json& report) override;
    void note_agent_ended(const PolicyContext& context) override;
    void report_shell_read(const OpenSession& session, std::string_view agent_id, std::string detail) override;
};

}  // namespace pellora::sessions
