#include "visibility/dismissed.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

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

std::optional<std::vector<std::string>> parse_dismissed_file(std::string_view text) {
    // A member given twice makes the file ambiguous, so it reads as damaged.
    auto value = core::parse_json_refusing_duplicates(text);
    if (!value || !value->is_object()) return std::nullopt;
    auto v = value->find("v");
    if (v == value->end() || !v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
    std::vector<std::string> keys;
    auto list = value->find("keys");
    if (list == value->end()) return keys;
    if (!list->is_array()) return std::nullopt;
    for (const auto& key : *list) {
        if (!key.is_string()) return std::nullopt;
        keys.push_back(key.get<std::string>());
    }
    return keys;
}

}  // namespace

bool valid_suggestion_key(std::string_view key) {
    if (key.empty() || key.size() > 120) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(key.front())) return false;
    return std::ranges::all_of(key, [&](char c) { return alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; });
}

std::string render_dismissed_file(const std::vector<std::string>& keys) {
    std::string out = "{\n  \"v\": 1,\n  \"keys\": ";
    if (keys.empty()) return out + "[]\n}";
    out += "[\n";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out += "    " + json(keys[i]).dump(-1, ' ', false, json::error_handler_t::replace);
        out += i + 1 < keys.size() ? ",\n" : "\n";
    }
    return out + "  ]\n}";
}

std::vector<std::string> load_dismissed(const fs::path& data_dir, std::string_view project_id) {
    auto dir = sessions::visibility_dir(data_dir, project_id);
    if (!dir) return {};
    auto bytes = core::read_file_bytes(*dir / "dismissed.json", core::Links::Follow, core::max_json_bytes);
    if (!bytes) return {};
    return parse_dismissed_file(*bytes).value_or(std::vector<std::string>{});
}

VisibilityResult<std::vector<std::string>> visibility_dismiss(const sessions::SessionRuntime& rt,
                                                              std::string_view project_id, std::string_view key) {
    std::vector<std::string> keys;
    {
        std::lock_guard lock(visibility_lock());
        if (auto checked = check_project_id(project_id); !checked) return std::unexpected(checked.error());
        if (!valid_suggestion_key(key))
            return std::unexpected(visibility_error("invalid", "That isn\u2019t a suggestion\u2019s key."));
        auto dir = sessions::visibility_dir(rt.data_dir, project_id);
        if (!dir) return std::unexpected(visibility_error("invalid", "That isn\u2019t a project id."));
        keys = load_dismissed(rt.data_dir, project_id);
        if (std::ranges::find(keys, key) == keys.end()) keys.emplace_back(key);
        auto readable = [](std::string_view text) { return parse_dismissed_file(text).has_value(); };
        if (auto kept = keep_damaged_copy(*dir / "dismissed.json", readable, "a list of dismissed suggestions"); !kept)
            return std::unexpected(io_visibility_error(kept.error()));
        if (auto written = core::write_file_atomic(*dir / "dismissed.json", render_dismissed_file(keys)); !written)
            return std::unexpected(io_visibility_error(written.error().message()));
        keys = load_dismissed(rt.data_dir, project_id);
    }
    sessions::notify_visibility_changed(rt, project_id);
    return keys;
}

}  // namespace pellora::visibility
