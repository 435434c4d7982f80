#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/startup/embedded_files.hpp"
#include "app/startup/window_icon.hpp"

namespace pellora::app {

struct WindowConfig {
    std::string_view label;
    std::string_view page;  // path in the embedded files
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

// Everything fixed about the application that the host needs before it can
// start: identity, the one window, plug-in settings and the embedded files.
struct AppContext {
    std::string_view product_name;
    std::string_view version;
    int version_parts[3];
    std::string_view identifier;  // names the data folder
    std::string_view description;
    WindowConfig window;
    WindowIcon window_icon;
    std::shared_ptr<const nlohmann::json> plugin_settings;  // plug-in name → settings
    EmbeddedTable files;
};

[[nodiscard]] AppContext build_app_context(EmbeddedTable files);

}  // namespace pellora::app
