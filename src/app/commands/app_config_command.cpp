#include "app/commands/app_config_command.hpp"

#include <nlohmann/json.hpp>

#include "app/startup/plugins.hpp"
#include "app/startup/setup.hpp"

namespace pellora::app {

BodyResult app_config_command(CommandInput&) {
    std::string base = default_api_base();
    while (base.ends_with('/')) base.pop_back();
    return nlohmann::json{{"apiBase", base}, {"updates", updates_set_up()}};
}

}  // namespace pellora::app
