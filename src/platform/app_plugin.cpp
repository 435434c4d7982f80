/*
 * Answers the application's own commands through the reply callback: `version` gives the build's
 * version text, and an unknown name gets an error naming it.
 */
#include "platform/app_plugin.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellora::platform {

std::string_view app_version() { return PELLORA_VERSION; }

void AppPlugin::call(std::string_view command, const nlohmann::json&, PluginReply reply) {
    if (command == "version") return reply(nlohmann::ordered_json(std::string(app_version())));
    reply(std::unexpected(fmt::format("Unknown app command {}.", command)));
}

}  // namespace pellora::platform
