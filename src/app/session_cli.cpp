/*
 * Hands session commands over to a separate pellora-cli program, returning the path to run and
 * leaving the arguments to the caller. The folder of this executable is tried before the PATH
 * folders.
 */
#include "app/session_cli.hpp"

#include <string_view>

#include "core/files.hpp"

namespace pellora::app {

std::filesystem::path find_backend_cli(const CliContext& context) {
    constexpr std::string_view name = "pellora-cli";
    std::optional<std::filesystem::path> beside;
    if (context.executable) {
        beside = context.executable->parent_path() / name;
        if (core::is_runnable_file(*beside)) return *beside;
    }
    if (auto path = context.environment.find("PATH"); path != context.environment.end()) {
        std::string_view rest = path->second;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            std::string_view dir = rest.substr(0, colon);
            // Empty entries are passed over, so "::/usr/bin" tries /usr/bin alone.
            if (!dir.empty() && core::is_runnable_file(std::filesystem::path(dir) / name))
                return std::filesystem::path(dir) / name;
            if (colon == std::string_view::npos) break;
            rest = rest.substr(colon + 1);
        }
    }
    // With nothing runnable found, the path beside the executable is still returned, so the
    // caller's start error has a path to fail on.
    return beside.value_or(std::filesystem::path(name));
}

CliResult session_cli_main(const std::vector<std::string>&, const CliContext& context) {
    return CliRunProgram{find_backend_cli(context)};
}

}  // namespace pellora::app
