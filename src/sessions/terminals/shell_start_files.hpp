#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sessions/terminals/agent_env.hpp"

namespace pellora::sessions {

// How a session shell is started: its arguments and the variables it gets
// beyond the agent's own.
struct ShellCommand {
    std::vector<std::string> args;
    EnvPairs extras;
};

// Writes the start files the shell needs into <data>/shell (bash and zsh)
// and answers how to start it so that the person's own set-up runs and the
// in-session command stays first on its PATH.
[[nodiscard]] std::expected<ShellCommand, std::error_code> shell_command(std::string_view shell_path,
                                                                         const std::filesystem::path& data_dir);

// Writes the file only when its text differs (or it cannot be read), so an
// unchanged start file keeps its modification time.
[[nodiscard]] std::expected<void, std::error_code> write_if_changed(const std::filesystem::path& path,
                                                                    std::string_view text);

// A folder quoted for fish: backslashes doubled, single quotes escaped, in single quotes.
[[nodiscard]] std::string fish_quote(std::string_view text);

}  // namespace pellora::sessions
