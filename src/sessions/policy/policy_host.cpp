#include "sessions/policy/policy_host.hpp"

namespace pellora::sessions {

std::optional<std::string> FallbackPolicyHost::gate_panel_command(const OpenSession&, std::string_view,
                                                                  const nlohmann::json&) {
    return std::nullopt;
}

}  // namespace pellora::sessions
