#include "visibility/declined.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/runtime/visibility_views.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/damaged_file.hpp"
#include "visibility/visibility_config.hpp"
#include "visibility/visibility_lock.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

std::optional<fs::path> declined_path(const fs::path& data_dir, std::string_view project_id) {
    auto dir = sessions::visibility_dir(data_dir, project_id);
    if (!dir) return std::nullopt;
    return *dir / "declined.json";
}

std::optional<std::string> required_text(const json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A text member that may be missing; present, it must be text.
bool optional_text(const json& item, const char* key, std::string& out) {
    auto it = item.find(key);
    if (it == item.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::string render_declined_file(const std::vector<DeclinedItem>& items) {
    nlohmann::ordered_json out;
    out["v"] = 1;
    out["items"] = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        nlohmann::ordered_json row;
        row["checkId"] = item.check_id;
        row["file"] = item.file;
        row["at"] = item.at;
        row["snapshotId"] = item.snapshot_id;
        row["changeId"] = item.change_id;
        out["items"].push_back(std::move(row));
    }
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<DeclinedItem>> parse_declined_file(std::string_view text) {
    auto value = core::parse_json_refusing_duplicates(text);
    if (!value || !value->is_object()) return std::nullopt;
    auto v = value->find("v");
    if (v == value->end() || !v->is_number_unsigned()) return std::nullopt;
    std::vector<DeclinedItem> items;
    auto list = value->find("items");
    if (list == value->end()) return items;
    if (!list->is_array()) return std::nullopt;
    for (const auto& entry : *list) {
        if (!entry.is_object()) return std::nullopt;
        auto check_id = required_text(entry, "checkId");
        auto file = required_text(entry, "file");
        if (!check_id || !file) return std::nullopt;
        DeclinedItem item{*check_id, *file, 0, {}, {}};
        if (auto at = entry.find("at"); at != entry.end()) {
            if (!at->is_number_unsigned()) return std::nullopt;
            item.at = at->get<std::uint64_t>();
        }
        if (!optional_text(entry, "snapshotId", item.snapshot_id) || !optional_text(entry, "changeId", item.change_id))
            return std::nullopt;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<DeclinedItem> load_declined(const fs::path& data_dir, std::string_view project_id) {
    auto path = declined_path(data_dir, project_id);
    if (!path) return {};
    auto bytes = core::read_file_bytes(*path, core::Links::Follow, core::max_json_bytes);
    if (!bytes) return {};
    return parse_declined_file(*bytes).value_or(std::vector<DeclinedItem>{});
}

std::expected<void, std::string> save_declined(const fs::path& data_dir, std::string_view project_id,
                                               const std::vector<DeclinedItem>& items) {
    auto path = declined_path(data_dir, project_id);
    if (!path) return std::unexpected(std::string("not a project id"));
    auto readable = [](std::string_view text) { return parse_declined_file(text).has_value(); };
    if (auto kept = keep_damaged_copy(*path, readable, "a list of declined changes"); !kept) return kept;
    if (auto written = core::write_file_atomic(*path, render_declined_file(items)); !written)
        return std::unexpected(written.error().message());
    return {};
}

std::expected<void, std::string> append_declined(const fs::path& data_dir, std::string_view project_id,
                                                 const std::vector<DeclinedItem>& items) {
    auto list = load_declined(data_dir, project_id);
    for (const auto& item : items) {
        std::erase_if(list, [&](const DeclinedItem& old) { return old.check_id == item.check_id && old.file == item.file; });
        list.push_back(item);
    }
    return save_declined(data_dir, project_id, list);
}

VisibilityResult<std::uint64_t> visibility_prune_declined(const sessions::SessionRuntime& rt,
                                                          std::string_view project_id,
                                                          const std::vector<std::string>& passing) {
    std::unique_lock lock(visibility_lock());
    if (auto checked = check_project_id(project_id); !checked) return std::unexpected(checked.error());
    auto items = load_declined(rt.data_dir, project_id);
    auto before = items.size();
    std::erase_if(items, [&](const DeclinedItem& item) { return std::ranges::find(passing, item.check_id) != passing.end(); });
    std::uint64_t dropped = before - items.size();
    if (dropped == 0) return dropped;
    if (auto saved = save_declined(rt.data_dir, project_id, items); !saved)
        return std::unexpected(io_visibility_error(saved.error()));
    lock.unlock();
    sessions::notify_visibility_changed(rt, project_id);
    return dropped;
}

}  // namespace pellora::visibility
