#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellora::platform {

// The answer to one plug-in call: a JSON value, or a plain text that the page
// receives as the rejection of its call. Ordered, so that an answer whose key
// order matters (SQL rows, mapped by column position) reaches the page as built.
using PluginAnswer = std::expected<nlohmann::ordered_json, std::string>;
using PluginReply = std::function<void(PluginAnswer)>;

// One plug-in of the desktop application (store, sql, fs, dialog, opener,
// deep-link, process, updater, single-instance, app). The page addresses a
// command as "plugin:<name>|<command>"; the bridge checks the window's grants
// first and then calls `call` on the GTK main thread. A plug-in that blocks
// moves its work to the worker pool; `reply` may be called from any thread,
// exactly once.
class Plugin {
public:
    virtual ~Plugin() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    virtual void call(std::string_view command, const nlohmann::json& args, PluginReply reply) = 0;
    // Called once on the main thread when the application is about to exit.
    virtual void on_exit() {}
};

}  // namespace pellora::platform
