#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pellora::app {

struct CliContext {
    std::filesystem::path working_dir;                // empty when unknown
    std::optional<std::filesystem::path> executable;  // canonical
    std::map<std::string, std::string> environment;
    bool output_is_terminal = false;
    bool progress_notes = true;
};

struct CliAnswer {
    std::string out;
    std::string err;
    std::int32_t exit_code = 0;
};

// Run this program in the command's place, with the same arguments.
struct CliRunProgram {
    std::filesystem::path program;
};

using CliResult = std::variant<CliAnswer, CliRunProgram>;

// The in-session `pellora` command (the session tools' own), for the entry.
[[nodiscard]] CliResult session_cli_main(const std::vector<std::string>& args, const CliContext& context);

}  // namespace pellora::app
