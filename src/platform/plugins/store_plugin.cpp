/*
 * Keeps JSON objects in memory for the page and reads or writes their files on request. `call`
 * posts each request to a serial queue, where `run` checks the file name, finds the loaded store
 * and carries out the command. Apart from `get_store` and `load`, commands need a store that was
 * loaded before. Changes set a dirty flag, which a successful save or reload clears; on exit the
 * stores still dirty are written behind the calls already queued.
 */
#include "platform/plugins/store_plugin.hpp"

#include <cstdio>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/json_helpers.hpp"
#include "platform/plugins/plugin_args.hpp"
#include "platform/serial_queue.hpp"

namespace pellora::platform {

using nlohmann::json;
using nlohmann::ordered_json;
using Answer = PluginAnswer;

namespace {

struct Store {
    // Stays an object throughout: `read_file` refuses anything else and clearing puts in a new
    // one. Setting a key on another kind of value would throw.
    json entries = json::object();
    bool dirty = false;
};

}  // namespace

struct StorePlugin::State {
    std::filesystem::path data_dir;
    std::map<std::string, Store> stores;  // touched only by jobs of `queue`
    // Declared last, so it is destroyed first, while the stores its jobs use still exist.
    SerialQueue queue;

    // `into` changes only on success, so a failed reload keeps the entries and their unsaved
    // changes.
    Answer read_file(const std::string& name, Store& into) {
        auto path = data_file_path(data_dir, name);
        if (!path) return std::unexpected(path.error());
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec)) {
            into = Store{};
            return ordered_json(nullptr);
        }
        auto text = core::read_text_file(*path, core::max_json_bytes);
        if (!text) return std::unexpected(fmt::format("Could not read the store {}: {}", name, text.error().message()));
        json parsed = core::parse_bounded_json_or_discarded(*text);
        // A damaged file is reported and left alone, never replaced by an
        // empty store.
        if (!parsed.is_object())
            return std::unexpected(fmt::format("The store {} does not hold a JSON object.", name));
        into = Store{std::move(parsed), false};
        return ordered_json(nullptr);
    }

    Answer save(const std::string& name, Store& store) {
        auto path = data_file_path(data_dir, name);
        if (!path) return std::unexpected(path.error());
        std::error_code ec;
        std::filesystem::create_directories(data_dir, ec);
        if (auto written = core::write_file_atomic(*path, core::dump_json(store.entries, 2)); !written)
            return std::unexpected(fmt::format("Could not save the store {}: {}", name, written.error().message()));
        // session.json may hold the person's sign-in: store files are the user's alone.
        std::filesystem::permissions(*path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
        // Reached only once the file is written; after a failed save the store stays dirty and is
        // tried again on exit.
        store.dirty = false;
        return ordered_json(nullptr);
    }

    Answer run(std::string_view command, const json& args) {
        auto name = string_arg(args, "path");
        if (!name) return std::unexpected(name.error());
        // Checked ahead of the commands, so that even `get_store` answers a refused name with an
        // error rather than false.
        if (auto path = data_file_path(data_dir, *name); !path) return std::unexpected(path.error());

        if (command == "get_store") return stores.contains(*name);
        if (command == "load") {
            // A second load doesn't read the file, which would throw away unsaved changes;
            // `reload` is there for that.
            if (stores.contains(*name)) return ordered_json(nullptr);
            Store fresh;
            auto read = read_file(*name, fresh);
            // A store that could not be read is not added, so a later load tries the file again.
            if (read) stores.emplace(*name, std::move(fresh));
            return read;
        }

        auto found = stores.find(*name);
        if (found == stores.end()) return std::unexpected(fmt::format("The store {} is not loaded.", *name));
        Store& store = found->second;
        json& entries = store.entries;

        if (command == "get" || command == "set" || command == "has" || command == "delete") {
            auto key = string_arg(args, "key");
            if (!key) return std::unexpected(key.error());
            auto it = entries.find(*key);
            if (command == "get") {
                // `exists` tells a missing key from one that holds null; `value` is null for both.
                bool exists = it != entries.end();
                return ordered_json{{"exists", exists}, {"value", exists ? ordered_json(*it) : ordered_json(nullptr)}};
            }
            if (command == "has") return it != entries.end();
            if (command == "delete") {
                if (it == entries.end()) return false;
                entries.erase(it);
                store.dirty = true;
                return true;
            }
            auto value = args.find("value");
            // A call without `value` stores null under the key; it does not remove it.
            entries[*key] = value == args.end() ? json(nullptr) : *value;
            store.dirty = true;
            return ordered_json(nullptr);
        }
        if (command == "keys" || command == "values" || command == "entries") {
            ordered_json list = ordered_json::array();
            // The entries are sorted by key, not by when they were set, so the three lists match
            // by position: after setting b to 2 and then a to 1, keys gives ["a", "b"] and values
            // gives [1, 2].
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (command == "keys") list.push_back(it.key());
                else if (command == "values") list.push_back(ordered_json(it.value()));
                else list.push_back(ordered_json::array({it.key(), ordered_json(it.value())}));
            }
            return list;
        }
        if (command == "length") return entries.size();
        if (command == "clear" || command == "reset") {
            // Clearing an already empty store changes nothing and causes no write on exit; a flag
            // set earlier stays set.
            if (!entries.empty()) store.dirty = true;
            entries = json::object();
            return ordered_json(nullptr);
        }
        if (command == "reload") return read_file(*name, store);
        if (command == "save") return save(*name, store);
        return std::unexpected(fmt::format("Unknown store command {}.", command));
    }
};

StorePlugin::StorePlugin(std::filesystem::path data_dir) : m_state(std::make_unique<State>()) {
    m_state->data_dir = std::move(data_dir);
}

StorePlugin::~StorePlugin() = default;

void StorePlugin::call(std::string_view command, const json& args, PluginReply reply) {
    // The command is copied because the view may not outlive this call, while the job runs later.
    m_state->queue.post([state = m_state.get(), command = std::string(command), args, reply = std::move(reply)] {
        reply(state->run(command, args));
    });
}

void StorePlugin::on_exit() {
    // Let calls the page made just before quitting land first; the interface
    // delays its own saves, so the last changes may not be saved yet.
    m_state->queue.post([state = m_state.get()] {
        // No page call waits for these saves, so a failure goes to stderr, and the remaining
        // stores are still tried.
        for (auto& [name, store] : state->stores)
            if (store.dirty)
                if (auto saved = state->save(name, store); !saved) std::fprintf(stderr, "%s\n", saved.error().c_str());
    });
    // Bounds the wait, so that a slow disk doesn't hold up quitting here for longer than 5
    // seconds.
    m_state->queue.wait_idle_for(std::chrono::seconds(5));
}

}  // namespace pellora::platform
