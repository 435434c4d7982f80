/*
 * Keeps a project's proposals on disk, one folder per snapshot, with the proposed contents under
 * files/ and the record in proposal.json. A record made by proposal_record is written out in a
 * temporary folder together with the contents, and the finished folder is then renamed to its
 * snapshot id. Later changes of state rewrite only proposal.json, and decided_changes reads the
 * same records back to find what was accepted lately. The calls share no state but the disk, so
 * the order of their renames and writes matters.
 */
#include "visibility/proposal_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/random.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/runtime/visibility_views.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

constexpr std::uint64_t decided_window_ms = 2'419'200'000;  // 28 days

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A plain write into a folder this process just made: nobody else knows it.
std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes the open fail if the name is already taken, so two changes with the same id end
    // in an error, not in one silently overwriting the other.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", path.string(), system_text(errno)));
    // write may take fewer bytes than it was given, so the view shrinks by what was taken until
    // nothing is left. Empty content skips the loop and leaves an empty file.
    while (!bytes.empty()) {
        ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            // The text is made before close, which may itself change errno.
            std::string failure = fmt::format("{}: {}", path.string(), system_text(errno));
            ::close(fd);
            return std::unexpected(failure);
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // Some file systems report a failed write only on close, so its result counts as part of the
    // write.
    if (::close(fd) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), system_text(errno)));
    return {};
}

// Indents by two spaces and keeps non-ASCII text as it is. Invalid UTF-8 becomes the replacement
// character; the default handler would throw instead.
std::string pretty(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// For clean-up after the outcome is settled: a folder that can't be removed must not turn a
// finished store or prune into a failure.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::expected<void, std::string> rename_path(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(fmt::format("{}: {}", to.string(), system_text(errno)));
    return {};
}

// A missing, negative, fractional or text value counts as time 0, which decided_changes then
// treats as long past.
std::uint64_t millis_or_zero(const json& value) {
    return value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
}

}  // namespace

// Any stat failure gives false, so a dangling link looks the same as a missing path.
bool path_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Holds each change's description but not its content, which write_proposal_files puts under
// files/. The changes get no state here; check_and_store marks them pending before storing.
nlohmann::ordered_json proposal_record(const ProposalOrigin& origin, const ProposalCheck& accepted) {
    nlohmann::ordered_json record;
    record["v"] = 1;
    record["projectId"] = origin.project_id;
    record["snapshotId"] = accepted.snapshot_id;
    record["sessionId"] = origin.session_id;
    record["agentId"] = origin.agent_id;
    record["proposedAt"] = origin.proposed_at;
    record["siteFolder"] = origin.site_folder;
    record["git"] = origin.site.git;
    // An absent branch or head is written as null, so both keys are present in each record.
    record["branch"] = origin.site.branch ? nlohmann::ordered_json(*origin.site.branch) : nlohmann::ordered_json();
    record["head"] = origin.site.head ? nlohmann::ordered_json(*origin.site.head) : nlohmann::ordered_json();
    record["changes"] = nlohmann::ordered_json::array();
    for (const auto& change : accepted.changes) record["changes"].push_back(change.change);
    return record;
}

std::expected<void, std::string> write_proposal_files(const fs::path& folder, const nlohmann::ordered_json& proposal,
                                                      const std::vector<NormalizedChange>& changes) {
    std::error_code ec;
    fs::create_directories(folder / "files", ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", (folder / "files").string(), ec.message()));
    for (const auto& change : changes) {
        // The id becomes the file name under files/, so a change without a text id stops the write
        // before its content is touched.
        auto id = change.change.find("id");
        if (id == change.change.end() || !id->is_string()) return std::unexpected(std::string("a change has no id"));
        if (auto written = write_new_file(folder / "files" / id->get<std::string>(), change.content); !written)
            return written;
    }
    // Written last, so a folder that has proposal.json also has the content of every change it
    // lists.
    return write_new_file(folder / "proposal.json", pretty(proposal));
}

std::expected<void, std::string> store_proposal(const fs::path& data_dir, std::string_view project_id,
                                                const nlohmann::ordered_json& proposal,
                                                const std::vector<NormalizedChange>& changes) {
    auto proposals = sessions::proposals_dir(data_dir, project_id);
    if (!proposals) return std::unexpected(std::string("not a project id"));
    auto snapshot = proposal.find("snapshotId");
    // The id becomes a folder name below, so anything that isn't a UUID is turned away before a
    // path is built from it.
    if (snapshot == proposal.end() || !snapshot->is_string() || !sessions::is_uuid(snapshot->get<std::string>()))
        return std::unexpected(std::string("no snapshot id"));
    std::string id = snapshot->get<std::string>();

    // Built beside the target, so that moving it into place is a rename within one parent folder
    // and not a copy. The random suffix keeps a leftover from an earlier attempt out of the way.
    fs::path temporary = *proposals / fmt::format(".tmp-{}-{}", id, core::random_hex(4));
    fs::path target = *proposals / id;
    auto failed = [&](std::string failure) -> std::expected<void, std::string> {
        remove_quietly(temporary);
        return std::unexpected(std::move(failure));
    };
    if (auto written = write_proposal_files(temporary, proposal, changes); !written) return failed(written.error());
    if (!path_exists(target)) {
        if (auto moved = rename_path(temporary, target); !moved) return failed(moved.error());
        return {};
    }
    // rename can't replace a folder that has files in it, so the earlier proposal first moves
    // aside. It is deleted only once the new one is in place, and until then it can be moved back.
    fs::path old = *proposals / fmt::format(".old-{}-{}", id, core::random_hex(4));
    if (auto aside = rename_path(target, old); !aside) return failed(aside.error());
    if (auto moved = rename_path(temporary, target); !moved) {
        (void)rename_path(old, target);
        return failed(moved.error());
    }
    remove_quietly(old);
    return {};
}

std::expected<void, std::string> save_stored_proposal(const fs::path& data_dir, std::string_view project_id,
                                                      const nlohmann::ordered_json& proposal) {
    auto snapshot = proposal.find("snapshotId");
    if (snapshot == proposal.end() || !snapshot->is_string() || !sessions::is_uuid(snapshot->get<std::string>()))
        return std::unexpected(std::string("no snapshot id"));
    auto proposals = sessions::proposals_dir(data_dir, project_id);
    if (!proposals) return std::unexpected(std::string("not a project id"));
    // Only the record is replaced; the contents under files/ stay as store_proposal wrote them.
    if (auto written = core::write_file_atomic(*proposals / snapshot->get<std::string>() / "proposal.json",
                                               pretty(proposal));
        !written)
        return std::unexpected(written.error().message());
    return {};
}

void prune_stored_proposals(const fs::path& proposals) {
    auto names = sessions::stored_proposal_names(proposals);
    // Newest first, so the names from index 26 on are the oldest. With 28 stored, indexes 26 and
    // 27 are removed.
    std::ranges::sort(names, std::greater<>());
    for (std::size_t i = kept_proposals; i < names.size(); ++i) remove_quietly(proposals / names[i]);
}

std::vector<DecidedChange> decided_changes(const fs::path& data_dir, std::string_view project_id,
                                           std::uint64_t now_ms) {
    std::vector<DecidedChange> out;
    for (const auto& proposal : load_stored_proposals(data_dir, project_id)) {
        auto changes = proposal.find("changes");
        if (changes == proposal.end() || !changes->is_array()) continue;
        for (const auto& change : *changes) {
            // Reading the state as json lets a missing or non-text state simply compare unequal,
            // without an exception.
            if (!change.is_object() || change.value("state", json()) != "accepted") continue;
            std::uint64_t decided_at = millis_or_zero(change.value("decidedAt", json()));
            // A change decided at 1,000,000,000 still counts at 3,419,200,000, exactly 28 days
            // later, and is dropped one millisecond after that. The sum is on the left because
            // now_ms minus the window could wrap below zero.
            if (decided_at + decided_window_ms < now_ms) continue;
            DecidedChange decided;
            // Fields missing from the record keep their defaults; a change without a branch leaves
            // it empty, which decided_issues words as written into the site folder.
            decided.check_ids = sessions::change_check_ids(change);
            if (auto file = change.find("file"); file != change.end() && file->is_string()) decided.file = file->get<std::string>();
            if (auto applied = change.find("applied"); applied != change.end() && applied->is_object()) {
                if (auto kind = applied->find("kind"); kind != applied->end() && kind->is_string())
                    decided.applied_kind = kind->get<std::string>();
                if (auto branch = applied->find("branch"); branch != applied->end() && branch->is_string())
                    decided.branch = branch->get<std::string>();
            }
            decided.decided_at = decided_at;
            out.push_back(std::move(decided));
        }
    }
    return out;
}

}  // namespace pellora::visibility
