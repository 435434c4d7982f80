#pragma once

#include <optional>
#include <string_view>

namespace pellora::app {

enum class Mode { Desktop, Command };

struct ModeInputs {
    bool panel_url_set = false;    // PELLORA_PANEL_URL present, even empty
    bool agent_token_set = false;  // PELLORA_AGENT_TOKEN present, even empty
    std::optional<std::string_view> argv0;
};

// The last path component less its extension (what follows the last "."
// unless that dot starts the component).
[[nodiscard]] std::string_view file_stem(std::string_view path);

// The in-session command runs only when both variables are set and argv[0]
// is a bare "pellora" or a symbolic link whose stem is "pellora"; anything
// else (a regular file, a failed lookup) starts the desktop application.
[[nodiscard]] Mode choose_mode(const ModeInputs& inputs);

// The process entry: runs the in-session command or the desktop application
// and ends the process; never returns.
[[noreturn]] void run_session_cli_or_app(int argc, char** argv);

}  // namespace pellora::app
