/*
 * Gathers the application's fixed identity, window sizes and plug-in settings into one value for
 * the host. Version and update values come from macros set at build time, and the caller supplies
 * the file table, which is a view whose data must outlive the context.
 */
#include "app/startup/app_context.hpp"

#include <nlohmann/json.hpp>

namespace pellora::app {

AppContext build_app_context(EmbeddedTable files) {
    // The nested braces become {"desktop": {"schemes": ["pellora"]}}; the innermost pair makes an
    // array, so another scheme can be added beside the first.
    nlohmann::json deep_link = {{"desktop", {{"schemes", {"pellora"}}}}};
    nlohmann::json updater = {{"endpoints", {PELLORA_UPDATE_ENDPOINT}},
                              {"pubkey", PELLORA_UPDATE_PUBKEY},
                              {"windows", {{"installMode", "passive"}}}};
    auto settings = std::make_shared<nlohmann::json>(nlohmann::json::object());
    (*settings)["deep-link"] = std::move(deep_link);
    (*settings)["updater"] = std::move(updater);
    return AppContext{
        .product_name = "pellora",
        .version = PELLORA_VERSION,
        .version_parts = {PELLORA_VERSION_MAJOR, PELLORA_VERSION_MINOR, PELLORA_VERSION_PATCH},
        .identifier = "com.pellora.app",
        .description = "pellora — autonomous marketing agents",
        .window = {.label = "main",
                   .page = "/index.html",
                   .title = "pellora",
                   .width = 1200,
                   .height = 800,
                   .min_width = 800,
                   .min_height = 600},
        .window_icon = window_icon(),
        .plugin_settings = std::move(settings),
        .files = files,
    };
}

}  // namespace pellora::app
