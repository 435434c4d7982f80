/*
 * Reads, checks and writes a project's visibility settings, with the id and path helpers that go
 * with them. Loading finds the project's folder, reads config.json, parses it strictly and drops a
 * record that names another project; saving renders the record and replaces the file whole.
 * config_json and parse_config_file have to agree on the keys, so a new field belongs in both. The
 * parser passes over keys it doesn't know, and the next save leaves them out.
 */
#include "visibility/visibility_config.hpp"

#include <cstdint>
#include <limits>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/terminals/terminal_reader.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

// The length is counted in bytes: 64 pass, 65 don't.
bool is_id(std::string_view text) { return !text.empty() && text.size() <= 64 && !core::has_non_id_char(text); }

// None is written as null, so the key is still present in the file; read_optional_text takes null
// and a missing key alike.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// An empty string comes back as an empty string, not as none.
std::expected<std::optional<std::string>, std::string> read_optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(std::string("`") + key + "` is not a string or null");
    return it->get<std::string>();
}

}  // namespace

std::string trim_white(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    // Text of blanks alone ends here, as substr would throw on npos. Otherwise, for "  ab ", first
    // is 2 and the last non-blank is 3, so 3 - 2 + 1 = 2 characters are kept.
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// Walks both paths together: /a/b/c is within /a/b because "/", "a" and "b" all match, while /a is
// not, as it runs out at "b". Parts are compared as text, so ".." and links are not resolved; pass
// canonical paths where that matters.
bool is_within_path(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Unlike check_automation_id this doesn't trim, so an id with a space around it is refused.
VisibilityResult<void> check_project_id(std::string_view project_id) {
    if (!is_id(project_id)) return std::unexpected(visibility_error("invalid", "That isn\u2019t a project id."));
    return {};
}

// Blank input means "no automation" and isn't an error. " ab1 " gives "ab1", while "a b" is
// refused because the inner space stays.
VisibilityResult<std::optional<std::string>> check_automation_id(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string id = trim_white(*text);
    if (id.empty()) return std::nullopt;
    if (!is_id(id)) return std::unexpected(visibility_error("invalid", "That isn\u2019t an automation id."));
    return id;
}

nlohmann::ordered_json config_json(const Config& config) {
    nlohmann::ordered_json out;
    out["v"] = 1;
    out["projectId"] = config.project_id;
    out["automationId"] = optional_text(config.automation_id);
    out["siteFolder"] = optional_text(config.site_folder);
    out["answersAutomationId"] = optional_text(config.answers_automation_id);
    out["assistants"] = config.assistants;
    return out;
}

std::string render_config_file(const Config& config) {
    // With the replace handler, invalid UTF-8 in a setting becomes the replacement character; the
    // default handler would throw.
    return config_json(config).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<Config, std::string> parse_config_file(std::string_view text) {
    // Repeated keys are refused so that neither of two values wins silently.
    auto read = core::parse_bounded_json_refusing_duplicates(text);
    if (!read)
        return std::unexpected(read.error().kind == core::JsonReadFailure::Kind::RepeatedKey ? std::string("a key is given twice")
                                                                                           : read.error().reason);
    const json& value = *read;
    if (!value.is_object()) return std::unexpected(std::string("the settings are not a JSON object"));
    Config config;
    auto v = value.find("v");
    // The range is tested on the 64-bit value, before the narrowing below could wrap it:
    // 4294967295 passes, 4294967296 doesn't. Negative numbers, fractions and text fail the type
    // test.
    if (v == value.end() || !v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string("`v` is not an unsigned 32-bit number"));
    config.v = v->get<std::uint32_t>();
    auto project = value.find("projectId");
    if (project == value.end() || !project->is_string()) return std::unexpected(std::string("`projectId` is not a string"));
    config.project_id = project->get<std::string>();
    // Each pair points at a member of `config`, which the loop fills in place. The inner `read`
    // hides the outer one, which `value` still refers to.
    for (auto [key, field] : {std::pair{"automationId", &config.automation_id}, std::pair{"siteFolder", &config.site_folder},
                              std::pair{"answersAutomationId", &config.answers_automation_id}}) {
        auto read = read_optional_text(value, key);
        if (!read) return std::unexpected(read.error());
        *field = std::move(*read);
    }
    // A missing list leaves `assistants` empty, but null is refused, unlike for the optional
    // texts. The names themselves aren't checked here.
    if (auto list = value.find("assistants"); list != value.end()) {
        if (!list->is_array()) return std::unexpected(std::string("`assistants` is not a list"));
        for (const auto& item : *list) {
            if (!item.is_string()) return std::unexpected(std::string("`assistants` holds something other than text"));
            config.assistants.push_back(item.get<std::string>());
        }
    }
    return config;
}

VisibilityResult<std::optional<Config>> load_visibility_config(const fs::path& data_dir, std::string_view project_id) {
    auto dir = sessions::visibility_dir(data_dir, project_id);
    if (!dir) return std::nullopt;
    auto bytes = core::read_file_bytes(*dir / "config.json");
    if (!bytes) {
        // Only an absent file means "no settings"; a file that exists but can't be read is
        // reported, so it isn't taken for an unconfigured project.
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return std::unexpected(io_visibility_error(bytes.error().message()));
    }
    auto config = parse_config_file(*bytes);
    if (!config) return std::unexpected(io_visibility_error(config.error()));
    if (config->project_id != project_id) return std::nullopt;
    return std::move(*config);
}

// `config.project_id` isn't compared with `project_id` here. They must match, or
// load_visibility_config will answer none for the file just written.
std::expected<void, std::string> save_visibility_config(const fs::path& data_dir, std::string_view project_id,
                                                        const Config& config) {
    auto dir = sessions::visibility_dir(data_dir, project_id);
    if (!dir) return std::unexpected(std::string("not a project id"));
    if (auto written = core::write_file_atomic(*dir / "config.json", render_config_file(config)); !written)
        return std::unexpected(written.error().message());
    return {};
}

std::expected<std::string, std::error_code> canonical_path(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::unexpected(ec);
    // Replacing invalid bytes can make the text differ from the real name, so such a path may not
    // open again from it.
    return sessions::decode_utf8_lossy(resolved.native());
}

}  // namespace pellora::visibility
