#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

// The in-session `pellora` command: what an agent in a session terminal
// runs. Session commands become one panel request; every other command is
// handed to the backend command line.

struct CliContext {
    std::filesystem::path cwd;                       // empty when unknown
    std::optional<std::filesystem::path> own_exe;    // every link resolved
    std::map<std::string, std::string> env;
    bool stdout_is_terminal = false;
    bool progress = true;
};

// Print these (standard output, then error output) and exit with the code.
struct CliOutput {
    std::string out;
    std::string err;
    int exit_code = 0;
};
// Run this program with the same arguments, streams and environment.
struct CliRun {
    std::filesystem::path program;
};
using CliOutcome = std::variant<CliOutput, CliRun>;

[[nodiscard]] CliOutcome session_cli_main(const std::vector<std::string>& args, const CliContext& context);

extern const std::string_view cli_help_text;

// One answer of the panel endpoint: a transport failure's text, or the
// status (0 when unreadable) and the body (null when not JSON).
struct PanelAnswer {
    std::optional<std::string> failure;
    std::uint16_t status = 0;
    nlohmann::json body;
};
[[nodiscard]] PanelAnswer panel_post(std::string_view panel_url, std::string_view token, const nlohmann::json& body,
                                     int read_seconds);

[[nodiscard]] CliOutput cli_print_ok(bool json_mode, nlohmann::json data, std::string_view text);
[[nodiscard]] CliOutput cli_print_error(bool json_mode, std::string_view code, std::string_view message,
                                        nlohmann::json details = nullptr);
[[nodiscard]] CliOutput cli_error_body(bool json_mode, const nlohmann::json& error);

// The exit code of a failure: by its code, else by its HTTP status.
[[nodiscard]] int cli_exit_code(std::string_view code, const nlohmann::json& status);

}  // namespace pellora::sessions
