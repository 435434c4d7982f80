/*
 * Reads the heads of kept ask files, lists those files and deletes the oldest. parse_stored_head
 * runs the text through HeadReader, a streaming parser that builds only a shallow value, and then
 * takes the typed fields from it. prune_kept_asks works on the pairs from list_kept_asks, whose
 * order of time before path is what makes a plain sort put the oldest first. Files that can't be
 * read or dated are skipped or answered with none.
 */
#include "visibility/kept_asks.hpp"

#include <algorithm>
#include <set>
#include <sys/stat.h>

#include "core/files.hpp"
#include "core/json_record.hpp"

#include <nlohmann/json.hpp>

namespace pellora::visibility {
namespace fs = std::filesystem;

bool is_ask_id(std::string_view text) {
    // 19 is 3 for "ask" plus 16 digits; testing it first leaves exactly the digits for the check
    // below. Capital A to F are refused.
    if (text.size() != 19 || !text.starts_with("ask")) return false;
    return std::ranges::all_of(text.substr(3), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// Reads a kept ask keeping only what its head needs: the top level's
// scalars (a list or object there becomes an empty one, so its type is still
// seen), nothing deeper. Repeated keys at any depth and text after the value
// still make it unreadable (the parse stops).
class HeadReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    nlohmann::json root;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    // The value is built only at the top or one level down, so long texts deeper in are never
    // copied into it.
    bool string(string_t& value) override { return m_keys.size() <= 1 ? scalar(std::move(value)) : true; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
    bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        // Returning false stops the parse, which is how a repeated key makes the whole ask
        // unreadable.
        if (!m_keys.back().insert(key).second) return false;
        m_key = std::move(key);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // One set of keys per open level (none kept for lists).
    std::vector<std::set<std::string>> m_keys;
    // A nested key overwrites this, harmlessly: in {"a": {"b": 1}, "c": 2} the empty object is
    // stored under "a" on opening, before "b" is seen, and "c" replaces it before 2 is stored.
    std::string m_key;

    // The number of open levels decides: none means the value is the root itself, one means it
    // belongs to the root, and more means it is dropped.
    bool scalar(nlohmann::json value) {
        if (m_keys.empty()) root = std::move(value);
        else if (m_keys.size() == 1) put(std::move(value));
        return true;
    }
    bool open(nlohmann::json empty) {
        if (m_keys.empty()) root = std::move(empty);
        else if (m_keys.size() == 1) put(std::move(empty));
        // Lists get a set as well, though it stays empty, so that m_keys.size() is the depth and
        // close can pop without knowing what it closes.
        m_keys.emplace_back();
        return true;
    }
    bool close() {
        m_keys.pop_back();
        return true;
    }
    void put(nlohmann::json value) {
        if (root.is_object()) root[m_key] = std::move(value);
        else root.push_back(std::move(value));
    }
};

}  // namespace

std::optional<StoredHead> parse_stored_head(std::string_view text) {
    HeadReader reader;
    if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true)) return std::nullopt;
    const nlohmann::json* value = &reader.root;
    try {
        core::JsonRecord record(*value, 8, "kept ask");
        // A list holds the fields by position and must reach index 6, siteUrl; only free, at index
        // 7, may be left off.
        if (value->is_array() && value->size() < 7) return std::nullopt;
        core::JsonFields f{record};
        StoredHead head;
        head.project_id = f.opt_text(0, "projectId");
        head.session_id = f.opt_text(1, "sessionId");
        head.agent_id = f.opt_text(2, "agentId");
        head.out = f.opt_text(3, "out");
        head.started_at = f.opt_num(4, "startedAt");
        head.settings_version = f.opt_num(5, "settingsVersion");
        head.site_url = f.opt_text(6, "siteUrl");
        head.free = f.def_bool(7, "free", false);
        return head;
    } catch (const core::MalformedJson&) {
        return std::nullopt;
    }
}

std::optional<StoredHead> read_stored_head(const fs::path& file) {
    auto text = core::read_file_bytes(file);
    if (!text) return std::nullopt;
    return parse_stored_head(*text);
}

std::optional<std::uint64_t> file_modified_millis(const fs::path& file) {
    struct stat info {};
    // stat follows links, so a linked ask is dated by its target. Negative seconds are refused
    // because the unsigned result couldn't hold them.
    if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
    // 12 s and 345,678,901 ns give 12,345 ms; the rest of the nanoseconds is cut off.
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

std::vector<std::pair<std::uint64_t, fs::path>> list_kept_asks(const fs::path& asks_folder) {
    std::vector<std::pair<std::uint64_t, fs::path>> kept;
    std::error_code error;
    fs::directory_iterator it(asks_folder, error);
    if (error) return kept;
    for (const auto& entry : it) {
        const fs::path& path = entry.path();
        if (path.extension() != ".json" || !is_ask_id(path.stem().string())) continue;
        if (auto at = file_modified_millis(path)) kept.emplace_back(*at, path);
    }
    return kept;
}

void prune_kept_asks(const fs::path& asks_folder, const fs::path& keep) {
    auto kept = list_kept_asks(asks_folder);
    if (kept.size() <= kept_asks_limit) return;
    // Pairs compare by time first and path second, so equal times still give a fixed order.
    std::ranges::sort(kept);
    const std::size_t surplus = kept.size() - kept_asks_limit;
    for (std::size_t i = 0; i < surplus; ++i) {
        // With 33 asks the surplus is 3. If keep is among those three, only two go and 31 stay; no
        // newer one is deleted in its place. Paths are compared as spelled, so keep must be
        // written as asks_folder joined with the file name.
        if (kept[i].second == keep) continue;
        std::error_code ignored;
        fs::remove(kept[i].second, ignored);
    }
}

}  // namespace pellora::visibility
