#include "sessions/runtime/stored_proposals.hpp"

#include <cctype>
#include <cstdint>

#include "core/bounded_json.hpp"
#include "core/files.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::sessions {

std::optional<fs::path> visibility_dir(const fs::path& data_dir, std::string_view project_id) {
    auto project = core::project_dir(data_dir, project_id);
    if (!project) return std::nullopt;
    return *project / "visibility";
}

std::optional<fs::path> proposals_dir(const fs::path& data_dir, std::string_view project_id) {
    auto dir = visibility_dir(data_dir, project_id);
    if (!dir) return std::nullopt;
    return *dir / "proposals";
}

bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::expected<std::optional<json>, std::string> read_json_file_opt(const fs::path& path) {
    auto bytes = core::read_file_bytes(path, core::Links::Follow, core::max_json_bytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return std::unexpected(bytes.error().message());
    }
    auto value = core::parse_bounded_json(*bytes);
    if (!value) return std::unexpected(std::move(value.error().reason));
    return std::move(*value);
}

std::optional<json> load_stored_proposal(const fs::path& data_dir, std::string_view project_id,
                                         std::string_view snapshot_id) {
    if (!is_uuid(snapshot_id)) return std::nullopt;
    auto dir = proposals_dir(data_dir, project_id);
    if (!dir) return std::nullopt;
    auto value = read_json_file_opt(*dir / std::string(snapshot_id) / "proposal.json");
    if (!value || !*value) return std::nullopt;
    return std::move(**value);
}

bool json_values_differ(const json& a, const json& b) {
    if (a.is_number_integer() && b.is_number_integer()) {
        // Compared as written: a negative value and a large unsigned one
        // must not meet through a cast.
        if (a.is_number_unsigned() != b.is_number_unsigned()) {
            const json& s = a.is_number_unsigned() ? b : a;
            const json& u = a.is_number_unsigned() ? a : b;
            auto signed_value = s.get<std::int64_t>();
            return signed_value < 0 || static_cast<std::uint64_t>(signed_value) != u.get<std::uint64_t>();
        }
        return a != b;
    }
    if (a.type() != b.type()) return true;
    if (a.is_array()) {
        if (a.size() != b.size()) return true;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (json_values_differ(a[i], b[i])) return true;
        return false;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return true;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || json_values_differ(*it, *other)) return true;
        }
        return false;
    }
    return a != b;
}

}  // namespace pellora::sessions
