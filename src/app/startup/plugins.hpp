#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pellora::platform {
class AppHandle;
class FsScope;
class Plugin;
struct UpdaterOptions;
}  // namespace pellora::platform

namespace pellora::app {

// What a plug-in may need when it is made. The data folder and the window
// exist only later, so they are reached through functions.
struct PluginContext {
    std::function<std::shared_ptr<platform::AppHandle>()> app;
    std::function<std::optional<std::filesystem::path>()> data_dir;
    // The plug-in's settings from the application context, or null.
    std::function<const nlohmann::json&(std::string_view plugin)> settings;
    // This start's arguments, without the program name.
    std::vector<std::string> args;
    // The exit work (closing sessions, saving stores), run before a restart.
    std::function<void()> before_restart;
};

struct PluginFactory {
    std::string_view name;
    // Nothing yet for a plug-in that is not built.
    std::unique_ptr<platform::Plugin> (*make)(const PluginContext& context);
};

// The application's plug-ins in the order they are registered.
[[nodiscard]] std::span<const PluginFactory> plugin_factories();

// The updater's manifest addresses and key from its settings in the
// application context; development and test builds take either from the
// environment when set there (PELLORA_UPDATE_ENDPOINT, PELLORA_UPDATE_PUBKEY).
[[nodiscard]] platform::UpdaterOptions updater_source(const nlohmann::json& settings);

// Whether this build's updater can check at all: a release built without an
// update key has it off, and the page then offers no check.
[[nodiscard]] bool updates_set_up();

// The files the page may read, once the fs or dialog plug-in exists (else
// null). Paths dropped on the window join it: readable_files()->allow_files(paths).
[[nodiscard]] std::shared_ptr<platform::FsScope> readable_files();

}  // namespace pellora::app
