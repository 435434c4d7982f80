#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellora::sessions {

class OpenSession;

// A session's tool-call policy. Every panel command an agent sends passes
// gate_panel_command first; nothing answers "allowed", a text is the reason
// for a refusal. The built-in agent's permission operations join this
// interface with the permission policy.
class PolicyHost {
public:
    virtual ~PolicyHost() = default;
    [[nodiscard]] virtual std::optional<std::string> gate_panel_command(const OpenSession& session,
                                                                        std::string_view agent_id,
                                                                        const nlohmann::json& request) = 0;
};

// The host a session has before its own policy is installed: it keeps no
// state and lets panel commands through, as terminal agents always are.
class FallbackPolicyHost final : public PolicyHost {
public:
    [[nodiscard]] std::optional<std::string> gate_panel_command(const OpenSession& session,
                                                                std::string_view agent_id,
                                                                const nlohmann::json& request) override;
};

}  // namespace pellora::sessions
