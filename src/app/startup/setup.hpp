#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pellora::platform {
class AppHandle;
}

namespace pellora::app {

class ManagedState;

struct DataDirInputs {
    const char* override_dir = nullptr;  // PELLORA_DATA_DIR
    const char* xdg_data_home = nullptr;
    const char* home = nullptr;
};

// PELLORA_DATA_DIR when set (read by development and test builds only);
// else com.pellora.app in $XDG_DATA_HOME (when absolute) or in
// ~/.local/share. An error when there is no home folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_data_dir(const DataDirInputs& inputs);
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_data_dir_from_environment();

// Makes <bin_dir>/pellora a symbolic link to the executable, leaving a
// correct link alone and replacing anything else. The error's description
// when the folder, the executable's path or the link can't be made.
[[nodiscard]] std::optional<std::string> install_cli_link(const std::filesystem::path& bin_dir,
                                                          const std::optional<std::filesystem::path>& executable);

// The `skills` folder among the resources beside the executable, when it is a folder.
[[nodiscard]] std::optional<std::filesystem::path> find_skills_dir(
    const std::optional<std::filesystem::path>& executable);

// The backend's API address: fixed in release builds; PELLORA_API_BASE
// overrides it in development and test builds.
[[nodiscard]] std::string default_api_base();

// The start-up hook: builds and registers `ch` and `rt`, installs the
// in-session command's link and starts the leftover-studio scan. Fails only
// when the data folder can't be resolved.
[[nodiscard]] std::expected<void, std::string> setup_app(ManagedState& state, std::shared_ptr<platform::AppHandle> app);

}  // namespace pellora::app
