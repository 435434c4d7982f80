/*
 * Reads a project's stored proposals from disk, one folder per snapshot, and compares JSON values.
 * Listing takes the UUID-named entries, parses each proposal.json, sorts newest first and, when
 * asked, marks stale pending changes as superseded. Loading a single proposal goes through that
 * same listing when it still has pending changes, because only the full list shows whether a newer
 * one replaced it. Nothing here writes to disk, so the settled marks live only in the returned
 * values.
 */
#include "sessions/runtime/stored_proposals.hpp"

#include <algorithm>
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
        // The cast matters because isxdigit is undefined for negative values, which bytes from
        // 0x80 up can be as plain char.
        if (dash_place ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::expected<std::optional<json>, std::string> read_json_file_opt(const fs::path& path) {
    auto bytes = core::read_file_bytes(path, core::Links::Follow, core::max_json_bytes);
    if (!bytes) {
        // Only a missing file gives the empty answer; other read failures are passed on as text,
        // so a caller can tell absent from unreadable.
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return std::unexpected(bytes.error().message());
    }
    auto value = core::parse_bounded_json(*bytes);
    if (!value) return std::unexpected(std::move(value.error().reason));
    return std::move(*value);
}

namespace {

std::optional<std::uint64_t> proposed_at_of(const json& proposal) {
    if (!proposal.is_object()) return std::nullopt;
    auto it = proposal.find("proposedAt");
    // A parsed -5 is held as signed and 5.0 as a float, so both count as having no time.
    if (it == proposal.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

bool is_pending(const json& change) {
    return change.is_object() && change.value("state", json()) == json("pending");
}

bool has_pending(const json& proposal) {
    auto changes = proposal.find("changes");
    return changes != proposal.end() && changes->is_array() && std::any_of(changes->begin(), changes->end(), is_pending);
}

// The marks storing the newest proposal would have written.
void settle_superseded(std::vector<json>& newest_first) {
    if (newest_first.empty()) return;
    const json& newest = newest_first.front();
    // Without a snapshotId text on the newest proposal there is nothing to put in supersededBy, so
    // older pending changes stay as stored.
    auto by = newest.find("snapshotId");
    if (by == newest.end() || !by->is_string()) return;
    for (std::size_t i = 1; i < newest_first.size(); ++i) {
        auto changes = newest_first[i].find("changes");
        if (changes == newest_first[i].end() || !changes->is_array()) continue;
        for (auto& change : *changes)
            if (is_pending(change)) {
                change["state"] = "superseded";
                change["supersededBy"] = *by;
                // 0 is written when the newest proposal has no usable proposedAt.
                change["supersededAt"] = proposed_at_of(newest).value_or(0);
            }
    }
}

}  // namespace

std::vector<std::string> stored_proposal_names(const fs::path& proposals) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(proposals, ec), end;
    // A folder that is missing or can't be opened gives no names, and an error midway ends the
    // walk with the names found so far.
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_uuid(name)) names.push_back(std::move(name));
    }
    return names;
}

std::vector<json> load_stored_proposals(const fs::path& data_dir, std::string_view project_id,
                                        Superseding superseding) {
    std::vector<json> out;
    auto proposals = proposals_dir(data_dir, project_id);
    if (!proposals) return out;
    for (const auto& name : stored_proposal_names(*proposals)) {
        auto value = read_json_file_opt(*proposals / name / "proposal.json");
        // Failed reads and absent files are skipped alike, so one damaged proposal doesn't hide
        // the others.
        if (value && *value) out.push_back(std::move(**value));
    }
    // Times 50, none and 70 come out as 70, 50, none. Equal times, and proposals without one, keep
    // the order the directory walk gave them.
    std::stable_sort(out.begin(), out.end(), [&](const json& a, const json& b) {
        auto ta = proposed_at_of(a), tb = proposed_at_of(b);
        if (ta && tb) return *ta > *tb;
        return ta.has_value() && !tb.has_value();
    });
    if (superseding == Superseding::Settled) settle_superseded(out);
    return out;
}

std::optional<json> load_stored_proposal(const fs::path& data_dir, std::string_view project_id,
                                         std::string_view snapshot_id) {
    // The id becomes a folder name below, so it is checked before it is joined: text holding a
    // slash or ".." doesn't pass.
    if (!is_uuid(snapshot_id)) return std::nullopt;
    auto dir = proposals_dir(data_dir, project_id);
    if (!dir) return std::nullopt;
    auto value = read_json_file_opt(*dir / std::string(snapshot_id) / "proposal.json");
    if (!value || !*value) return std::nullopt;
    // With no pending change, settling could alter nothing, so the other proposals need not be
    // read.
    if (!has_pending(**value)) return std::move(**value);
    for (auto& proposal : load_stored_proposals(data_dir, project_id))
        if (proposal.is_object() && proposal.value("snapshotId", json()) == json(snapshot_id)) return proposal;
    // Reached when no listed proposal carries this id in its own snapshotId, for instance because
    // the file lacks that member; the value is then given as stored.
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
            // Signed -1 against unsigned 18446744073709551615 differs by the sign test, before the
            // cast could make them equal; signed 5 against unsigned 5 doesn't differ.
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
        // Once the sizes match, finding each key of a in b proves the key sets equal, so b needs
        // no pass of its own.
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
