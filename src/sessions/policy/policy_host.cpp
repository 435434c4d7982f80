/*
 * Gives fixed answers for a session without a policy of its own: only the "read" tool is allowed,
 * and panel commands pass. No method keeps or changes state, so calls may come in any order.
 */
#include "sessions/policy/policy_host.hpp"

namespace pellora::sessions {
namespace {

constexpr std::string_view only_reading =
    "Only reading files works in this build of the pellora agent. Other tools arrive in an update.";

}  // namespace

// The tool's name alone decides; arguments and context are not looked at. It never answers ask, so
// no approval card comes from here.
PolicyVerdict FallbackPolicyHost::decide(const PolicyContext&, const Decide& request) {
    if (request.tool == "read") return PolicyVerdict::allow();
    return PolicyVerdict::deny(std::string(only_reading));
}

// Returns at once instead of blocking, since there is no card whose answer could arrive.
nlohmann::json FallbackPolicyHost::wait(const PolicyContext&, std::string_view) {
    return nlohmann::json{{"answer", "cancelled"}, {"decision", "deny"}, {"reason", only_reading}};
}

void FallbackPolicyHost::withdraw_approval(const PolicyContext&, std::string_view) {}

core::CommandResult<nlohmann::json> FallbackPolicyHost::panel_op(const PolicyContext&, const nlohmann::json&) {
    return std::unexpected(core::command_error("unsupported", "Permissions arrive in an update of the pellora agent."));
}

std::optional<nlohmann::json> FallbackPolicyHost::snapshot(const PolicyContext&) { return std::nullopt; }

std::optional<std::string> FallbackPolicyHost::gate_panel_command(const OpenSession&, std::string_view,
                                                                  const nlohmann::json&) {
    return std::nullopt;
}

bool FallbackPolicyHost::report_taint(const PolicyContext&, const nlohmann::json&) { return false; }

void FallbackPolicyHost::note_agent_ended(const PolicyContext&) {}

void FallbackPolicyHost::report_shell_read(const OpenSession&, std::string_view, std::string) {}

}  // namespace pellora::sessions
