#include "app/plugins.hpp"

#include "platform/plugin.hpp"

namespace pellora::app {
namespace {

// The order matters: a second start must be handed to the first before any
// other plug-in sets anything up.
constexpr PluginFactory factories[] = {
    {"single-instance", nullptr},
    {"deep-link", nullptr},
    {"dialog", nullptr},
    {"fs", nullptr},
    {"opener", nullptr},
    {"store", nullptr},
    {"sql", nullptr},
    {"updater", nullptr},
    {"process", nullptr},
};

}  // namespace

std::span<const PluginFactory> plugin_factories() { return factories; }

}  // namespace pellora::app
