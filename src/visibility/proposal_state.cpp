/*
 * Builds the JSON replies about a project's stored proposals: one covers the whole project, the
 * other a single change with its new content and the text it replaces. For the project, the
 * configured folder is inspected and compared with the one each proposal recorded, and that result
 * decides whether pending changes can be said to fit and accepted ones to be undoable. For a
 * single change, the old text comes from a kept backup or, failing that, from the site when its
 * hash still matches.
 */
#include "visibility/proposal_state.hpp"

#include "core/files.hpp"
#include "core/text.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/runtime/visibility_views.hpp"
#include "visibility/apply.hpp"
#include "visibility/change_fit.hpp"
#include "visibility/declined.hpp"
#include "visibility/dismissed.hpp"
#include "visibility/folder_inspection.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility/proposal_store.hpp"
#include "visibility/undo.hpp"
#include "visibility/visibility_config.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

// Turns a missing key into null, so a reply keeps the same keys even when the stored record lacks
// some.
json copied_or_null(const json& value, const char* key) {
    auto it = value.find(key);
    return it == value.end() ? json(nullptr) : *it;
}

json misfit_json(const Misfit& misfit) { return json{{"reason", misfit.reason}, {"message", misfit.message}}; }

// Copies the stored change and adds what holds right now: "fits" for a pending one, "undoable" for
// an accepted one applied by a write. Changes in other states go out as stored. The site is
// dereferenced only when same_folder is true, so a caller must never pass true without a site.
json change_entry(const fs::path& data_dir, std::string_view project_id, const json& proposal, const json& change,
                  const std::optional<fs::path>& site, bool same_folder, bool latest) {
    if (!change.is_object()) return change;
    json entry = change;
    std::string state = text_member_of(change, "state");
    // Only a stored boolean true counts as git; a missing key or the text "true" reads as a plain
    // folder instead of throwing.
    bool git = proposal.value("git", json()) == json(true);
    if (state == "pending") {
        std::optional<Misfit> misfit;
        // The first obstacle found is the one reported: a different folder, then an unreadable
        // stored copy, then a misfit with the site. The last check makes sense only once the
        // folder is known to be the same.
        if (!same_folder) {
            misfit = Misfit{"folder", "The site folder changed since the audit."};
        } else if (auto copy = read_stored_copy(data_dir, project_id, text_member_of(proposal, "snapshotId"), change);
                   !copy) {
            misfit = copy.error();
        } else {
            misfit = check_change_fit(*site, git ? SiteKind::Git : SiteKind::Plain, "HEAD", change);
        }
        entry["fits"] = !misfit;
        if (misfit) entry["misfit"] = misfit_json(*misfit);
    } else if (state == "accepted" && change.contains("applied") && change["applied"].is_object() &&
               change["applied"].value("kind", json()) == json("write")) {
        // Passing same_folder && latest means a change from an older proposal is checked as not
        // current, even if its folder is unchanged.
        auto check = undo_check(site, proposal, change, same_folder && latest);
        entry["undoable"] = check.has_value();
        if (!check) entry["undo"] = json{{"reason", check.error().code}, {"message", check.error().message}};
    }
    return entry;
}

}  // namespace

// A bad project id, an unreadable config or a failing site lookup ends the call with an error. A
// failed folder inspection doesn't: the reply still lists the proposals and carries the reason in
// "folderError".
VisibilityResult<nlohmann::ordered_json> visibility_state(const fs::path& data_dir, std::string_view project_id) {
    if (auto checked = check_project_id(project_id); !checked) return std::unexpected(checked.error());
    auto config = load_visibility_config(data_dir, project_id);
    if (!config) return std::unexpected(config.error());
    nlohmann::ordered_json folder = nullptr;
    json folder_error = nullptr;
    // Only a successful inspection can vouch that a proposal still fits the
    // folder; a failed one is said here, before anything is decided.
    std::optional<FolderInspection> inspection;
    if (*config && (*config)->site_folder) {
        auto inspected = inspect_site_folder(*(*config)->site_folder);
        if (inspected) {
            inspection = *inspected;
            folder = folder_inspection_json(*inspection);
        } else {
            // The folder record is still filled in, marked as existing, so the error is read as a
            // failed inspection and not as a missing folder.
            folder = folder_inspection_json(FolderInspection{.exists = true});
            folder_error = visibility_error_json(inspected.error());
        }
    }
    auto site = current_site_folder(data_dir, project_id);
    if (!site) return std::unexpected(site.error());

    auto proposals = load_stored_proposals(data_dir, project_id);
    // Trimming keeps the front of the list, and the front entry is then taken as the latest, so
    // this relies on the proposals arriving newest first.
    if (proposals.size() > kept_proposals) proposals.resize(kept_proposals);
    json latest_id = proposals.empty() ? json(nullptr) : copied_or_null(proposals.front(), "snapshotId");

    std::uint64_t pending_total = 0;
    json entries = json::array();
    for (const auto& proposal : proposals) {
        bool git = proposal.value("git", json()) == json(true);
        // The path must match and the inspection must have succeeded and agree on git. A proposal
        // made in a plain folder that has since become a repository is no longer in the same
        // folder, so its pending changes stop fitting.
        bool same_folder = *site && proposal.value("siteFolder", json()) == json((*site)->string()) && inspection &&
                           inspection->git == git;
        // Without the string test, a front proposal lacking an id would make null equal null, and
        // each proposal without an id would count as the latest.
        bool latest = latest_id.is_string() && proposal.value("snapshotId", json()) == latest_id;
        auto status = sessions::proposal_status(proposal);
        // The total covers only the proposals kept after trimming, so it agrees with the entries
        // listed.
        pending_total += status.pending;
        json changes = json::array();
        if (auto list = proposal.find("changes"); list != proposal.end() && list->is_array())
            for (const auto& change : *list)
                changes.push_back(change_entry(data_dir, project_id, proposal, change, *site, same_folder, latest));
        auto applied = proposal.find("applied");
        entries.push_back(json{
            {"snapshotId", text_member_of(proposal, "snapshotId")},
            {"sessionId", copied_or_null(proposal, "sessionId")},
            {"proposedAt", copied_or_null(proposal, "proposedAt")},
            {"siteFolder", copied_or_null(proposal, "siteFolder")},
            {"branch", copied_or_null(proposal, "branch")},
            {"head", copied_or_null(proposal, "head")},
            {"git", git},
            {"state", status.state},
            {"pending", status.pending},
            {"digest", proposal_digest(proposal)},
            {"sameFolder", same_folder},
            {"applied", applied != proposal.end() && applied->is_array() ? *applied : json::array()},
            {"changes", std::move(changes)},
        });
    }

    json declined = json::array();
    for (const auto& item : load_declined(data_dir, project_id))
        declined.push_back(json{{"checkId", item.check_id},
                                {"file", item.file},
                                {"at", item.at},
                                {"snapshotId", item.snapshot_id},
                                {"changeId", item.change_id}});
    // Built in byte order; the two records then take their places whole.
    nlohmann::ordered_json state = json{{"projectId", project_id},
                                        {"config", nullptr},
                                        {"folder", nullptr},
                                        {"folderError", folder_error},
                                        {"pending", pending_total},
                                        {"proposals", std::move(entries)},
                                        {"declined", std::move(declined)},
                                        {"dismissed", load_dismissed(data_dir, project_id)}};
    // Assigning to a key that is already there keeps its position, and the value keeps its own key
    // order. With no config the null stays.
    if (*config) state["config"] = config_json(**config);
    state["folder"] = std::move(folder);
    return state;
}

VisibilityResult<json> visibility_change(const fs::path& data_dir, std::string_view project_id,
                                         std::string_view snapshot_id, std::string_view change_id) {
    if (auto checked = check_project_id(project_id); !checked) return std::unexpected(checked.error());
    if (!sessions::is_uuid(snapshot_id))
        return std::unexpected(visibility_error("invalid", "That isn\u2019t an audit\u2019s snapshot id."));
    auto proposal = sessions::load_stored_proposal(data_dir, project_id, snapshot_id);
    if (!proposal)
        return std::unexpected(visibility_error("not_found", "These changes aren\u2019t on this computer any more."));
    const json* change = find_change(*proposal, change_id);
    if (!change) return std::unexpected(visibility_error("not_found", "That change isn\u2019t in this audit\u2019s proposal."));
    auto content = read_stored_copy(data_dir, project_id, snapshot_id, *change);
    if (!content) return std::unexpected(visibility_error("refused", content.error().message));

    // Both stay null for any operation but "modify", and also when no text matching the proposal's
    // base can be found.
    json base = nullptr, base_source = nullptr;
    if (text_member_of(*change, "op") == "modify") {
        std::string backup;
        if (auto applied = change->find("applied"); applied != change->end() && applied->is_object())
            backup = text_member_of(*applied, "backup");
        auto dir = sessions::visibility_dir(data_dir, project_id);
        std::error_code ec;
        // The backup name comes from a stored record, so it must lie under originals/ and pass the
        // relative path check before it is joined to the folder. symlink_status doesn't follow a
        // link, so a link there isn't a regular file, and a missing backup gives false; either way
        // the site is tried next.
        if (dir && backup.size() > 9 && backup.starts_with("originals/") && !check_relative_path(backup) &&
            fs::is_regular_file(fs::symlink_status(*dir / backup, ec))) {
            base_source = "original";
            if (auto bytes = core::read_file_bytes(*dir / backup, core::Links::Refuse))
                base = core::lossy_utf8(*bytes);
        } else {
            auto site = current_site_folder(data_dir, project_id);
            if (!site) return std::unexpected(site.error());
            bool git = proposal->value("git", json()) == json(true);
            std::string file = text_member_of(*change, "file");
            // The current site may stand in only if it is the folder the proposal was made for and
            // the stored file name is a sound relative path.
            bool usable = *site && proposal->value("siteFolder", json()) == json((*site)->string()) &&
                          !check_relative_path(file);
            if (usable && !git) {
                auto walk = check_no_links_along(**site, file);
                // A missing file also counts as usable here, since the walk returns false without
                // an error; read_base then decides what there is to show.
                usable = walk.has_value();
            }
            if (usable) {
                auto bytes = read_base(**site, git ? SiteKind::Git : SiteKind::Plain, "HEAD", file);
                // The hash ties the text to what the proposal was based on. If the file was edited
                // since, the base stays null rather than showing a comparison with text the change
                // never saw.
                if (bytes && *bytes && sha256_hex(**bytes) == text_member_of(*change, "baseSha256")) {
                    base = core::lossy_utf8(**bytes);
                    base_source = git ? "HEAD" : "folder";
                }
            }
        }
    }
    return json{{"id", copied_or_null(*change, "id")},
                {"file", copied_or_null(*change, "file")},
                {"op", copied_or_null(*change, "op")},
                {"base", base},
                {"baseSource", base_source},
                {"content", std::move(*content)},
                {"sha256", copied_or_null(*change, "sha256")},
                {"digest", proposal_digest(*proposal)}};
}

}  // namespace pellora::visibility
