#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/plugins/plugin.hpp"

namespace pellora::platform {

// The process plug-in ("process"): restart → the program is executed again
// in place, from the path resolved at start-up (after an update the running
// image's own path names the old, deleted file). Nothing answers a successful
// restart; a failed one answers its reason.
class ProcessPlugin final : public Plugin {
public:
    // `args`: the arguments of this start (without the program name); links
    // among them are left out, since the page already handled them.
    // `before_restart` runs on the main thread first (the exit work: saving
    // stores, closing sessions).
    ProcessPlugin(std::filesystem::path executable, std::vector<std::string> args,
                  std::function<void()> before_restart);

    [[nodiscard]] std::string_view name() const override { return "process"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;

private:
    std::filesystem::path m_executable;
    std::vector<std::string> m_args;
    std::function<void()> m_before_restart;
};

}  // namespace pellora::platform
