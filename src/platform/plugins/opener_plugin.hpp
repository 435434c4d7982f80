#pragma once

#include "platform/plugins/plugin.hpp"

namespace pellora::platform {

// The opener plug-in ("opener"), through the desktop's own handlers:
//   open_url {url} → null: the default handler of the address's scheme
//                    (mailto:, tel:, http: and https: only)
//   reveal_item_in_dir {path} → null: the file manager shows the item
//                    (FileManager1 over D-Bus, else the folder is opened)
class OpenerPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "opener"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;
};

}  // namespace pellora::platform
