/*
 * Answers the app's question about its setup: the backend address in use, whether updates are set
 * up, and what is needed to run the bundled command line.
 */
#include "app/commands/app_config_command.hpp"

#include <nlohmann/json.hpp>

#include "app/startup/plugins.hpp"
#include "app/startup/setup.hpp"
#include "core/files.hpp"
#include "platform/processes/executable_path.hpp"

namespace pellora::app {
namespace {

// The backend command line installed beside this program, when it is there.
nlohmann::json bundled_cli_path() {
    auto executable = platform::executable_path();
    if (!executable) return nullptr;
    auto cli = executable->parent_path() / "pellora-cli";
    // Null stands for both an unknown program path and a file that is missing or can't be run.
    return core::is_runnable_file(cli) ? nlohmann::json(cli.string()) : nlohmann::json(nullptr);
}

}  // namespace

BodyResult app_config_command(CommandInput&) {
    std::string base = default_api_base();
    while (base.ends_with('/')) base.pop_back();
    std::string built_in = PELLORA_DEFAULT_API_BASE;
    while (built_in.ends_with('/')) built_in.pop_back();
    // cliApiUrl is null when the address in use equals the built-in one. Both lost their trailing
    // slashes above, so a slash alone doesn't count as a difference.
    return nlohmann::json{{"apiBase", base},
                          {"updates", updates_set_up()},
                          {"cliPath", bundled_cli_path()},
                          {"cliApiUrl", base == built_in ? nlohmann::json(nullptr) : nlohmann::json(base)}};
}

}  // namespace pellora::app
