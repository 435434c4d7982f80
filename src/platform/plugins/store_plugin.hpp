#pragma once

#include <filesystem>
#include <memory>

#include "platform/plugins/plugin.hpp"

namespace pellora::platform {

// The key-value store plug-in ("store"): JSON object files in the data
// folder, addressed by plain file name ("settings.json"). Every call carries
// `path`, the file name. Commands and answers:
//   load {path} → null (reads the file, or starts empty when there is none)
//   get_store {path} → whether the store is loaded
//   get {path, key} → {exists, value}      set {path, key, value} → null
//   has {path, key} → bool                 delete {path, key} → bool (was there)
//   keys / values / entries ([key, value] pairs) / length {path}
//   clear, reset (both empty the store), reload (drops unsaved changes and
//   reads the file again), save (writes the file whole) {path} → null
// Changes stay in memory until `save`; at exit every store with unsaved
// changes is saved. Calls run one at a time in the order the page made them.
class StorePlugin final : public Plugin {
public:
    explicit StorePlugin(std::filesystem::path data_dir);
    ~StorePlugin() override;

    [[nodiscard]] std::string_view name() const override { return "store"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;
    void on_exit() override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace pellora::platform
