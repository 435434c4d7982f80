#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellora::platform {
class AppHandle;
class Plugin;
}  // namespace pellora::platform

namespace pellora::app {

// What a plug-in may need when it is made. The data folder and the window
// exist only later, so they are reached through functions.
struct PluginContext {
    std::function<std::shared_ptr<platform::AppHandle>()> app;
    std::function<std::optional<std::filesystem::path>()> data_dir;
    // The plug-in's settings from the application context, or null.
    std::function<const nlohmann::json&(std::string_view plugin)> settings;
};

struct PluginFactory {
    std::string_view name;
    // Nothing yet for a plug-in that is not built.
    std::unique_ptr<platform::Plugin> (*make)(const PluginContext& context);
};

// The application's plug-ins in the order they are registered.
[[nodiscard]] std::span<const PluginFactory> plugin_factories();

}  // namespace pellora::app
