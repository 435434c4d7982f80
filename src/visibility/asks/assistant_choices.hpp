#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "providers/assistants/assistants.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// Every assistant with what this computer can ask it through: the providers
// of the registry and the agent program's catalogue (none without a program).
[[nodiscard]] std::vector<providers::AssistantChoice> current_assistants(
    const sessions::SessionRuntime& rt, const std::optional<std::filesystem::path>& program);

}  // namespace pellora::visibility
