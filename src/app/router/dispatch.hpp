#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/router/router.hpp"

namespace pellora::platform {
class Plugin;
}

namespace pellora::app {

class ManagedState;

// Who sent a call: the window's label and whether the page is the
// application's own (embedded files) rather than a remote one.
struct Caller {
    std::string window_label;
    bool is_local = false;
};

// Whether the caller may use this command of this plug-in; a refusal is the
// text the page receives. Every call of a plug-in passes here first.
[[nodiscard]] std::expected<void, std::string> plugin_call_allowed(std::string_view plugin, std::string_view command,
                                                                   const Caller& caller);

// Routes the page's calls: "plugin:<name>|<command>" to the registered
// plug-in of that name, every other name to the command router. Unknown
// names are rejected with "Command <name> not found".
class IpcDispatcher {
public:
    explicit IpcDispatcher(std::shared_ptr<const ManagedState> state);
    ~IpcDispatcher();

    // Plug-ins are kept in registration order; a name registered twice keeps the first.
    void add_plugin(std::unique_ptr<platform::Plugin> plugin);
    [[nodiscard]] bool has_plugin(std::string_view name) const;

    // Main thread; never waits.
    void dispatch(Call call, const Caller& caller);

    // The same for a call whose arguments are the JSON text the page sent.
    // Text nested too deeply to copy safely, or no JSON at all, is refused
    // with the router's invalid-args text, for commands and plug-ins alike.
    void dispatch_json(std::string name, std::string_view args_json, Answer answer, const Caller& caller);

    // Tells every plug-in, in reverse registration order, that the application ends.
    void on_exit();

private:
    std::shared_ptr<const ManagedState> m_state;
    std::vector<std::unique_ptr<platform::Plugin>> m_plugins;
};

}  // namespace pellora::app
