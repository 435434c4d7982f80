/*
 * Reads and writes providers.json and guards the configuration held in memory. Reading goes from
 * text through a parser that refuses repeated keys to one reader per type; these throw on a bad
 * value, and read_checked turns that into an error text. A file that can't be used gives an empty
 * configuration and a flag, which makes the first save copy the old bytes aside. Changes go
 * through change_config in a fixed order: copy, edit, save, replace. Memory therefore takes on a
 * change only after the file has it.
 */
#include "providers/registry.hpp"

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/damaged_file.hpp"
#include "core/files.hpp"
#include "core/json_helpers.hpp"
#include "core/json_record.hpp"
#include "platform/secret_store.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace pellora::providers {

// Takes the configuration as given and reads no file; open_provider_registry does the loading and
// sets the unusable flag afterwards.
ProviderRegistry::ProviderRegistry(fs::path file_path, std::shared_ptr<platform::KeychainStore> secret_store,
                                   Config config)
    : file(std::move(file_path)), store(std::move(secret_store)), m_config(std::move(config)) {}

// Hands out a full copy, so the caller can go on without the lock. The copy may be out of date a
// moment later, so a change based on it has to hold writers_lock from the copy to the replacement.
Config ProviderRegistry::copy_config() const {
    std::lock_guard lock(m_lock);
    return m_config;
}

// Replaces the whole configuration without merging. Without writers_lock held since the copy it
// was made from, a change saved in between would be lost.
void ProviderRegistry::replace_config(Config config) {
    std::lock_guard lock(m_lock);
    m_config = std::move(config);
}

// Walks back from the end by whole UTF-8 characters, so the result never starts inside one. For
// "xyañb1" it steps over 1, b, the two bytes of ñ and a, and returns "añb1", which is five bytes.
// An empty key gives an empty text.
std::string last_four(std::string_view key) {
    std::size_t start = key.size();
    for (int taken = 0; taken < 4 && start > 0; ++taken) {
        // Bytes of the form 10xxxxxx continue a character, so the step goes on to that character's
        // first byte. The check on start ends the walk at the front of the key even if the text
        // isn't valid UTF-8.
        --start;
        while (start > 0 && (static_cast<unsigned char>(key[start]) & 0xC0) == 0x80) --start;
    }
    return std::string(key.substr(start));
}

// Both cases check for an empty list first, because front() on an empty vector is undefined; such
// a record gets no default.
std::optional<std::string> default_role_model(const Record& record, std::string_view role) {
    if (role == "image" && !record.image_models.empty()) return record.image_models.front();
    if (role == "agent" && record.kind == "custom" && !record.models.empty()) return record.models.front();
    return std::nullopt;
}

// ---- reading ----------------------------------------------------------------

namespace {

Role read_role(const json& v) {
    core::JsonRecord r(v, 3, "a role");
    core::JsonFields f{r};
    return Role{f.req_text(0, "provider"), f.opt_text(1, "model"), f.opt_text(2, "shape")};
}

std::vector<std::string> text_list(const json& v, const char* key) {
    return core::JsonFields::list<std::string>(v, key, [key](const json& item) { return core::json_text(item, key); });
}

// The numbers are field positions and 14 is their count, so a new field needs its own position and
// a higher count. Only id, kind, name, addedAt and status are required; a missing model list stays
// empty.
Record read_record(const json& v) {
    core::JsonRecord r(v, 14, "a provider");
    core::JsonFields f{r};
    Record out;
    out.id = f.req_text(0, "id");
    out.kind = f.req_text(1, "kind");
    out.name = f.req_text(2, "name");
    out.base_url = f.opt_text(3, "baseUrl");
    out.api_style = f.opt_text(4, "apiStyle");
    if (const json* m = r.find(5, "models")) out.models = text_list(*m, "models");
    if (const json* m = r.find(6, "imageModels")) out.image_models = text_list(*m, "imageModels");
    // Only the tail of a key may be kept here, whatever a hand-edited file holds.
    if (auto tail = f.opt_text(7, "last4")) out.last4 = last_four(*tail);
    out.added_at = f.req_num(8, "addedAt");
    out.key_at = f.opt_num(9, "keyAt");
    out.tested_at = f.opt_num(10, "testedAt");
    out.status = f.req_text(11, "status");
    if (const json* e = f.opt(12, "lastError")) out.last_error = read_failure(*e);
    out.auth = f.opt_text(13, "auth");
    return out;
}

Config read_config(const json& v) {
    core::JsonRecord r(v, 4, "a providers file");
    core::JsonFields f{r};
    Config out;
    out.version = f.req_num<std::uint32_t>(0, "version");
    out.providers = f.def_list<Record>(1, "providers", read_record);
    // A missing roles map leaves the roles empty, but one of another type, such as a list, makes
    // the whole file invalid.
    if (const json* roles = r.find(2, "roles")) {
        if (!roles->is_object()) core::fail_malformed("`roles` is not a map");
        for (const auto& [word, role] : roles->items()) out.roles[word] = read_role(role);
    }
    out.device_id = f.opt_text(3, "deviceId");
    return out;
}

// The roles map is the one object in the file whose repeated keys are not an
// error: a role word given twice keeps its last value.
bool is_roles_map(const std::vector<core::JsonStep>& path) {
    // Only a map directly under the top-level value qualifies. The fields inside a single role lie
    // one step deeper, so a repeat there is still refused. Index 2 has to match the position
    // read_config gives to roles.
    if (path.size() != 1) return false;
    return path[0].in_array ? path[0].index == 2 : path[0].key == "roles";
}

template <class T, class F>
std::expected<T, std::string> read_checked(F&& read) {
    // The first catch takes what the field readers throw, the second what the JSON library throws
    // itself. Other exceptions, such as a failed allocation, pass through.
    try {
        return read();
    } catch (const core::MalformedJson& e) {
        return std::unexpected(std::string(e.what()));
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::expected<Config, std::string> deserialize_providers_config(std::string_view text) {
    auto value = core::parse_json_refusing_duplicates(text, is_roles_map);
    if (!value) return std::unexpected(std::string("not valid JSON, or a key given twice"));
    return read_checked<Config>([&] { return read_config(*value); });
}

std::expected<Record, std::string> deserialize_provider_record(const json& value) {
    return read_checked<Record>([&] { return read_record(value); });
}

namespace {

struct LoadedProviders {
    Config config;
    bool unusable = false;  // present, but unreadable or invalid
};

LoadedProviders load_providers_file(const fs::path& file) {
    auto text = core::read_text_file(file, core::max_json_bytes);
    // A missing file is the normal first start and isn't flagged. Any other read error means
    // something is there that the next save would replace, so it counts as unusable, as does text
    // that doesn't parse.
    if (!text) return {Config{}, text.error() != std::errc::no_such_file_or_directory};
    auto config = deserialize_providers_config(*text);
    if (!config) return {Config{}, true};
    return {std::move(*config), false};
}

}  // namespace

Config load_providers_config(const fs::path& file) { return load_providers_file(file).config; }

std::shared_ptr<ProviderRegistry> open_provider_registry(fs::path file,
                                                         std::shared_ptr<platform::KeychainStore> store) {
    // The file is loaded before its path is moved into the registry. The flag is set before the
    // registry is returned, so no caller can save without it.
    LoadedProviders loaded = load_providers_file(file);
    auto registry = std::make_shared<ProviderRegistry>(std::move(file), std::move(store), std::move(loaded.config));
    registry->unusable_file_pending = loaded.unusable;
    return registry;
}

// ---- writing ----------------------------------------------------------------

namespace {

// The writers use ordered_json because it keeps keys in the order they are inserted, while plain
// json sorts them by name. The order of the assignments below is therefore the order in the file.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json record_json(const Record& r) {
    ordered_json out = ordered_json::object();
    out["id"] = r.id;
    out["kind"] = r.kind;
    out["name"] = r.name;
    out["baseUrl"] = or_null(r.base_url);
    out["apiStyle"] = or_null(r.api_style);
    out["models"] = r.models;
    out["imageModels"] = r.image_models;
    out["last4"] = or_null(r.last4);
    out["addedAt"] = r.added_at;
    if (r.key_at) out["keyAt"] = *r.key_at;
    out["testedAt"] = or_null(r.tested_at);
    out["status"] = r.status;
    out["lastError"] = r.last_error ? write_failure_pretty(*r.last_error) : ordered_json(nullptr);
    if (r.auth) out["auth"] = *r.auth;
    return out;
}

ordered_json role_json(const Role& role) {
    ordered_json out = ordered_json::object();
    out["provider"] = role.provider;
    out["model"] = or_null(role.model);
    out["shape"] = or_null(role.shape);
    return out;
}

}  // namespace

core::CommandResult<std::string> serialize_providers_config(const Config& config) {
    ordered_json out = ordered_json::object();
    out["version"] = config.version;
    out["providers"] = ordered_json::array();
    for (const auto& record : config.providers) out["providers"].push_back(record_json(record));
    out["roles"] = ordered_json::object();
    for (const auto& [word, role] : config.roles) out["roles"][word] = role_json(role);
    if (config.device_id) out["deviceId"] = *config.device_id;
    // Dumping throws when a text isn't valid UTF-8; the caller gets this as an error before
    // anything on disk is touched.
    try {
        return core::dump_json(out, 2);
    } catch (const json::exception& e) {
        return std::unexpected(core::command_error("internal", e.what()));
    }
}

namespace {

// What the person had is never lost silently: the unusable file is copied
// aside before anything replaces it.
core::IoResult<void> keep_unusable_copy(const fs::path& file) {
    auto bytes = core::read_file_bytes(file);
    // A link whose target is missing also reads as "no such file", yet the link itself exists.
    // symlink_status looks at the link, so that case is reported as an error and not taken for an
    // absent file.
    if (!bytes && bytes.error() == std::errc::no_such_file_or_directory && !fs::exists(fs::symlink_status(file)))
        return {};  // gone: nothing left to keep
    if (!bytes) return std::unexpected(bytes.error());
    auto copy = core::keep_damaged_bytes(file, *bytes);
    if (!copy) return std::unexpected(copy.error());
    std::fprintf(stderr, "pellora: providers.json couldn't be used; its content is kept in %s\n", copy->c_str());
    return {};
}

}  // namespace

// Takes no lock itself; change_config calls it with writers_lock held. Serialising comes first, so
// a text that can't be written leaves both the old file and the flag as they were.
core::CommandResult<void> save_providers_file(const ProviderRegistry& registry, const Config& config) {
    auto bytes = serialize_providers_config(config);
    if (!bytes) return std::unexpected(bytes.error());
    if (registry.unusable_file_pending.load()) {
        if (auto kept = keep_unusable_copy(registry.file); !kept)
            return std::unexpected(core::io_error_value(kept.error()));
        // Cleared only once the copy is kept, so after a failed copy the next save tries again.
        registry.unusable_file_pending = false;
    }
    if (auto written = core::write_file_atomic(registry.file, *bytes); !written)
        return std::unexpected(core::io_error_value(written.error()));
    return {};
}

core::CommandResult<Config> change_config(ProviderRegistry& registry,
                                          const std::function<core::CommandResult<void>(Config&)>& change) {
    return change_config(registry, change, [](core::CommandError&) {});
}

// Readers keep getting the old configuration while the change and the save run. As writers_lock is
// a plain mutex held throughout, neither `change` nor `undo` may call change_config again.
core::CommandResult<Config> change_config(ProviderRegistry& registry,
                                          const std::function<core::CommandResult<void>(Config&)>& change,
                                          const std::function<void(core::CommandError&)>& undo) {
    std::lock_guard writers(registry.writers_lock);
    Config next = registry.copy_config();
    // A failing `change` returns without running `undo`, so it has to take back its own outside
    // effects before it reports the error.
    if (auto changed = change(next); !changed) return std::unexpected(changed.error());
    if (auto saved = save_providers_file(registry, next); !saved) {
        auto error = saved.error();
        undo(error);
        return std::unexpected(std::move(error));
    }
    registry.replace_config(next);
    return next;
}

// The record is moved out of a private copy, so editing the result doesn't reach the registry.
core::CommandResult<Record> find_record(const ProviderRegistry& registry, std::string_view id) {
    Config config = registry.copy_config();
    for (auto& record : config.providers)
        if (record.id == id) return std::move(record);
    return std::unexpected(core::command_error("not_found", "This provider isn’t added on this computer."));
}

}  // namespace pellora::providers
