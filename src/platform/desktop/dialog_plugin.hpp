#pragma once

#include <memory>

#include "platform/plugins/fs_scope.hpp"
#include "platform/plugins/plugin.hpp"

namespace pellora::platform::desktop {

// The dialog plug-in ("dialog"): the desktop's own file chooser.
//   open {title, filters: [{name, extensions}], multiple, directory, defaultPath}
//     → the chosen path, a list of paths when `multiple`, or null when cancelled
// Every chosen path joins the fs scope, so that the page may then stat and
// read it. The dialog is modal to the application's active window.
class DialogPlugin final : public Plugin {
public:
    explicit DialogPlugin(std::shared_ptr<FsScope> scope);

    [[nodiscard]] std::string_view name() const override { return "dialog"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;

private:
    std::shared_ptr<FsScope> m_scope;
};

}  // namespace pellora::platform::desktop
