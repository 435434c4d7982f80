#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.hpp"
#include "core/files.hpp"

namespace pellora::sessions {

// How a first instruction reaches an agent command line.
enum class PromptMode {
    Argument = 0,   // a command-line argument of its own
    FlagValue = 1,  // one argument: the flag, "=" and the prompt
    Typed = 2,      // typed into the terminal once it runs
};

// One agent command line the application knows; its id is also the agent kind.
struct AgentCliEntry {
    PromptMode prompt_mode;
    std::string_view prompt_flag;
    std::string_view id;
    std::string_view name;
    std::string_view cmd;
    std::string_view mono;
    std::optional<std::string_view> install;
    std::span<const std::string_view> auto_approve;  // arguments that switch off its approval prompts
};

[[nodiscard]] std::span<const AgentCliEntry> agent_cli_catalogue();

// The row whose id equals the kind exactly.
[[nodiscard]] const AgentCliEntry* agent_cli_entry(std::string_view kind);

using core::find_executable_on_path;

// The row's program along the agent PATH, or not_installed.
[[nodiscard]] core::CommandResult<std::filesystem::path> find_agent_cli(const AgentCliEntry& row,
                                                                        std::string_view agent_path);

}  // namespace pellora::sessions
