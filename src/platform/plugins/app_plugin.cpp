/*
 * Answers the version command with text built into the program, ignoring the arguments; any other
 * command gets an error naming it through the same reply.
 */
#include "platform/plugins/app_plugin.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellora::platform {

extern const char build_version_text[];  // build_version.cpp

std::string_view app_version() { return build_version_text; }

void AppPlugin::call(std::string_view command, const nlohmann::json&, PluginReply reply) {
    if (command == "version") return reply(nlohmann::ordered_json(std::string(app_version())));
    reply(std::unexpected(fmt::format("Unknown app command {}.", command)));
}

}  // namespace pellora::platform
