#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"

namespace pellora::sessions {

class SessionRuntime;

// The first non-blank line a program prints for "--version" (error output
// when standard output is blank), trimmed and cut to 80 characters; nothing
// when it prints none, fails to start or takes longer than eight seconds.
[[nodiscard]] std::optional<std::string> spawn_version_probe(const std::filesystem::path& program,
                                                             std::string_view agent_path);

// The version line of a probe's outputs (exposed for tests).
[[nodiscard]] std::optional<std::string> version_line(std::string_view out, std::string_view err);

// Looks for every catalogue program along the agent PATH, one thread a row,
// emitting session://detect for each as soon as it is known, and keeps the
// rows for agent summaries. Answers {"clis", "shell"}.
[[nodiscard]] core::CommandResult<nlohmann::json> detect_agent_clis(SessionRuntime& rt, bool refresh);

// The version the last detection found for an agent kind.
[[nodiscard]] std::optional<std::string> detected_version(const SessionRuntime& rt, std::string_view kind);

}  // namespace pellora::sessions
