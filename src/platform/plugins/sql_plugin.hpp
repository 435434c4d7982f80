#pragma once

#include <filesystem>
#include <memory>

#include "platform/plugins/plugin.hpp"

namespace pellora::platform {

// The SQL plug-in ("sql"): SQLite databases in the data folder, one
// connection per loaded database. `db` is "sqlite:<file name>"; any other
// form, and any name with a folder part, is refused.
//   load {db} → db (opens or creates the file)
//   execute {db, query, values} → [rows affected, last insert id]
//   select {db, query, values} → [row objects], keys in the statement's column order
//   close {db} → whether it was open
// `values` are bound as parameters (positional "?", or "$N"/"?N" by number),
// never spliced into the SQL. Calls run one at a time in the page's order.
class SqlPlugin final : public Plugin {
public:
    explicit SqlPlugin(std::filesystem::path data_dir);
    ~SqlPlugin() override;

    [[nodiscard]] std::string_view name() const override { return "sql"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;
    void on_exit() override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace pellora::platform
