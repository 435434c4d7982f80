#pragma once

#include "platform/plugins/plugin.hpp"

namespace pellora::platform {

// The application's own facts ("app"): version → "0.1.241", the program's
// version as the build sets it.
class AppPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "app"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;
};

[[nodiscard]] std::string_view app_version();

}  // namespace pellora::platform
