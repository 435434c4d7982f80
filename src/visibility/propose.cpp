/*
 * Takes an agent's folder of proposed site changes, checks it, stores it as the proposal of its
 * audit snapshot and shows it in the session's panel. check_and_store does the disk work under
 * visibility_lock, from reading the settings to pruning the store, and returns either a short
 * result or the error for the agent. visibility_propose then reloads the stored proposal and
 * creates or updates the view under the session's meta_lock. The two locks are taken one after the
 * other and never nested. Listeners are told only after both are released.
 */
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/runtime/visibility_views.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "visibility/agent_panel.hpp"
#include "visibility/declined.hpp"
#include "visibility/folder_inspection.hpp"
#include "visibility/proposal_store.hpp"
#include "visibility/visibility_config.hpp"
#include "visibility/visibility_lock.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pellora::sessions::ToolResult;
using pellora::sessions::tool_error;

namespace pellora::visibility {
namespace {

// Compared as a whole with the git_error of inspect_git_folder. If the two wordings differ,
// check_and_store falls through to its general message about git.
constexpr std::string_view not_top_error = "The folder is inside another git repository, not its top.";

ToolResult keep_failed(std::string_view cause) {
    return tool_error("internal", fmt::format("Couldn\u2019t keep the proposal: {}", cause), 500);
}

// The issues go back as a list beside the message, so the agent can correct them all in one go.
// The message itself carries only their number, as in "1 issue" or "3 issues".
ToolResult refused_with(const std::vector<std::string>& issues) {
    return tool_error("proposal_refused",
                      fmt::format("The proposal can\u2019t be kept as it is: {} {}. Fix the manifest or its files and "
                                  "propose again; nothing was kept.",
                                  issues.size(), issues.size() == 1 ? "issue" : "issues"),
                      422, json{{"issues", issues}});
}

bool is_project_id(std::string_view id) { return check_project_id(id).has_value(); }

// A missing key and a value that isn't text both give an empty string, so callers can compare the
// result directly without checking the type first.
std::string text_of(const json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Issues for changes the person already decided: declined for a check and
// file, or accepted lately and not live yet.
void decided_issues(const ProposalCheck& check, const std::vector<DeclinedItem>& declined,
                    const std::vector<DecidedChange>& accepted, std::vector<std::string>& issues) {
    // Works per change and per check id. A change to index.html for checks A and B gets two issues
    // if A was declined and B accepted for that file. The same checks on another file raise
    // nothing, because both the check and the file must match.
    for (const auto& normal : check.changes) {
        std::string id = text_of(normal.change, "id"), file = text_of(normal.change, "file");
        for (const auto& check_id : sessions::change_check_ids(json(normal.change))) {
            bool was_declined = std::ranges::any_of(
                declined, [&](const DeclinedItem& item) { return item.check_id == check_id && item.file == file; });
            // A decline settles this check id: it is reported once and the accepted list isn't
            // searched for it.
            if (was_declined) {
                issues.push_back(fmt::format(
                    "change {}: the person declined a change to {} for {}; don\u2019t propose it again", id, file,
                    check_id));
                continue;
            }
            for (const auto& change : accepted) {
                if (change.file != file || std::ranges::find(change.check_ids, check_id) == change.check_ids.end())
                    continue;
                // The branch tells the two ways of applying apart: a change with a branch was
                // committed there, one without is described as written into the folder.
                std::string where = change.branch ? "committed to " + *change.branch : "written into the site folder";
                issues.push_back(fmt::format("change {}: the person accepted a change to {} for {} ({}); it isn\u2019t "
                                             "live until they merge or upload it, so don\u2019t propose it again",
                                             id, file, check_id, where));
                // One accepted match is enough; further ones for the same check and file would
                // only repeat the issue.
                break;
            }
        }
    }
}

// Pending and superseded are not decisions, so a proposal with only those may be replaced by a new
// one for the same snapshot. An undone change does count, since the person had accepted it first.
bool any_decided(const json& proposal) {
    auto changes = proposal.find("changes");
    if (changes == proposal.end() || !changes->is_array()) return false;
    for (const auto& change : *changes) {
        std::string state = change.is_object() ? text_of(change, "state") : std::string();
        if (state == "accepted" || state == "declined" || state == "undone") return true;
    }
    return false;
}

// What visibility_propose needs once the lock is gone. superseded lists the snapshot ids of
// earlier proposals that had at least one change still pending.
struct Stored {
    std::string snapshot_id;
    std::size_t changes = 0;
    std::vector<std::string> superseded;
};

// Steps under visibility_lock: from the settings to the pruned store.
std::expected<Stored, ToolResult> check_and_store(const sessions::SessionRuntime& rt, const sessions::OpenSession& session,
                                                  std::string_view agent_id, const std::string& project_id,
                                                  const fs::path& folder) {
    auto config = load_visibility_config(rt.data_dir, project_id);
    if (!config) return std::unexpected(keep_failed(config.error().message));
    // A project without settings and one whose settings name no folder, or only white space, end
    // in the same answer below.
    std::optional<std::string> stored = *config ? (*config)->site_folder : std::nullopt;
    if (!stored || trim_white(*stored).empty())
        return std::unexpected(tool_error("no_site_folder",
                                          "This project has no site folder, so there is nothing to change. The person "
                                          "sets one in Visibility; until then, save the audit and stop.",
                                          409));
    // From here on the resolved path is used, both for the check and in the stored record; the
    // messages show the path as the person set it.
    auto site = canonical_path(*stored);
    std::error_code ec;
    if (!site || !fs::is_directory(*site, ec))
        return std::unexpected(tool_error(
            "no_site_folder",
            fmt::format("The site folder {} isn\u2019t there any more. The person can choose it again in Visibility.",
                        *stored),
            409));
    // The git error is looked at before the head: a repository that couldn't be read should be
    // reported as that, not as one without a commit.
    FolderInspection inspection = inspect_git_folder(*site);
    if (inspection.git_error) {
        if (*inspection.git_error == not_top_error)
            return std::unexpected(tool_error(
                "no_site_folder",
                fmt::format("The site folder is inside a larger git repository ({}), so changes can\u2019t be written "
                            "into it. The person can choose the repository\u2019s top folder in Visibility; until "
                            "then, save the audit and stop.",
                            inspection.git_top.value_or("further up")),
                409));
        return std::unexpected(tool_error("no_site_folder",
                                          fmt::format("The site folder is in a git repository git couldn\u2019t read "
                                                      "({}). The person can fix git or choose the folder again in "
                                                      "Visibility.",
                                                      *inspection.git_error),
                                          409));
    }
    // A plain folder has no head either and passes; only a repository needs a commit, as its
    // changes go on a branch that starts from one.
    if (inspection.git && !inspection.head)
        return std::unexpected(tool_error("no_site_folder",
                                          "The site folder is a git repository with no commit yet; changes are made "
                                          "on a branch from a commit.",
                                          409));

    // One reading of the clock serves the check, the 28-day window, proposedAt and supersededAt,
    // so the times in the records agree with each other.
    std::uint64_t now = core::now_millis();
    ProposalContext context{session.folder, project_id, *site, inspection.git ? SiteKind::Git : SiteKind::Plain, now};
    ProposalCheck check = check_proposal_folder(context, folder);
    // Refused means that the call itself was wrong and has one reason; Problems carries a list
    // about the proposed changes. Both return before anything is written.
    if (check.kind == ProposalCheck::Kind::Refused) return std::unexpected(tool_error("usage", check.refusal, 400));
    if (check.kind == ProposalCheck::Kind::Problems) return std::unexpected(refused_with(check.problems));

    // Conflicts with earlier decisions and with a newer audit are gathered in one list, so the
    // agent hears of both kinds in one answer.
    std::vector<std::string> issues;
    decided_issues(check, load_declined(rt.data_dir, project_id), decided_changes(rt.data_dir, project_id, now), issues);
    // As stored: pending changes that an earlier cut-short store left behind
    // get their superseded marks written now.
    auto earlier = load_stored_proposals(rt.data_dir, project_id, Superseding::AsStored);
    for (const auto& proposal : earlier) {
        auto snapshot = proposal.find("snapshotId");
        if (snapshot == proposal.end() || !snapshot->is_string()) continue;
        // Version-7 ids start with their time, so comparing them as text compares their age: an id
        // starting 0192 is newer than one starting 0191. An equal id passes, which lets an agent
        // propose again from the same snapshot.
        if (snapshot->get<std::string>() > check.snapshot_id) {
            issues.push_back(fmt::format("a newer audit (snapshot {}) already proposed changes; propose only from the "
                                         "newest audit",
                                         snapshot->get<std::string>()));
            // One newer audit already rules the proposal out, so the others aren't listed.
            break;
        }
    }
    if (!issues.empty()) return std::unexpected(refused_with(issues));

    auto proposals = sessions::proposals_dir(rt.data_dir, project_id);
    if (!proposals) return std::unexpected(keep_failed("not a project id"));
    fs::create_directories(*proposals, ec);
    if (ec) return std::unexpected(keep_failed(ec.message()));
    // Must come before store_proposal, which replaces the whole folder of this snapshot and would
    // take the recorded decisions with it.
    if (auto same = sessions::load_stored_proposal(rt.data_dir, project_id, check.snapshot_id); same && any_decided(*same))
        return std::unexpected(tool_error("proposal_decided",
                                          "The person already decided changes of this audit\u2019s proposal. Run a "
                                          "new audit and propose from its snapshot.",
                                          409));

    ProposalOrigin origin{project_id, session.id, std::string(agent_id), now, *site, inspection};
    auto record = proposal_record(origin, check);
    // proposal_record leaves the state out; without this mark the superseding loop of a later call
    // would pass these changes over.
    for (auto& change : record["changes"]) change["state"] = "pending";
    // The new proposal is stored before the earlier ones are marked. If the process stops in
    // between, their changes are still pending on disk and the next call marks them; the other
    // order could leave them superseded by a proposal that was never stored.
    if (auto kept = store_proposal(rt.data_dir, project_id, record, check.changes); !kept)
        return std::unexpected(keep_failed(kept.error()));

    Stored out{check.snapshot_id, check.changes.size(), {}};
    for (const auto& proposal : earlier) {
        std::string snapshot = text_of(proposal, "snapshotId");
        // earlier was read before the store, so it may hold the previous record of this same
        // snapshot. Saving that here would overwrite the new proposal.json.
        if (snapshot == check.snapshot_id) continue;
        nlohmann::ordered_json changed = proposal;
        bool touched = false;
        if (auto changes = changed.find("changes"); changes != changed.end() && changes->is_array())
            for (auto& change : *changes) {
                // Only pending changes are marked. In a proposal with one accepted and two pending
                // changes, the two become superseded and the accepted one keeps its state and its
                // times.
                if (!change.is_object() || text_of(json(change), "state") != "pending") continue;
                change["state"] = "superseded";
                change["supersededBy"] = check.snapshot_id;
                change["supersededAt"] = now;
                touched = true;
            }
        // A proposal with nothing pending is neither rewritten nor counted among those replaced.
        if (!touched) continue;
        if (auto saved = save_stored_proposal(rt.data_dir, project_id, changed); !saved)
            return std::unexpected(keep_failed(saved.error()));
        out.superseded.push_back(snapshot);
    }
    // Runs after the store, so the new proposal counts towards the 26. It can't be the one removed
    // for age, because a newer stored snapshot would have ended the call above.
    prune_stored_proposals(*proposals);
    return out;
}

}  // namespace

ToolResult visibility_propose(const std::shared_ptr<sessions::OpenSession>& session, std::string_view agent_id,
                              const json& body) {
    // The session holds the runtime only weakly. The shared pointer taken here keeps it alive
    // until the call returns.
    auto rt = session->runtime.lock();
    if (!rt) return tool_error("internal", "The app is closing.", 500);
    std::string given = body.is_object() ? trim_white(text_of(body, "folder")) : std::string();
    // A relative folder is taken from the session's folder: with a session in /s, "out/p" means
    // /s/out/p, while "/tmp/p" stays as it is. A missing or blank folder gives an empty path,
    // which goes on to check_proposal_folder.
    fs::path folder = given.empty() ? fs::path() : given.starts_with('/') ? fs::path(given) : session->folder / given;
    std::string project_id = sessions::session_project_id(*session);
    if (!is_project_id(project_id)) return tool_error("usage", "This session\u2019s project can\u2019t keep proposals.", 400);

    std::expected<Stored, ToolResult> stored;
    {
        // The inner block ends the lock before the session's own lock is taken further down.
        std::lock_guard lock(visibility_lock());
        stored = check_and_store(*rt, *session, agent_id, project_id, folder);
    }
    if (!stored) return stored.error();

    // The view changes under the session's own lock, never together with
    // visibility_lock.
    auto proposal = sessions::load_stored_proposal(rt->data_dir, project_id, stored->snapshot_id);
    // The proposal is read again without the lock, so it may be gone by now; the view is then
    // built from an empty object.
    json payload = sessions::visibility_view_state(proposal.value_or(json::object()),
                                                   sessions::session_project(*session).website);
    // Named after the snapshot, so proposing again from the same audit finds and updates its view,
    // while a new audit gets a view of its own.
    std::string name = "visibility-" + stored->snapshot_id;
    std::uint64_t now = core::now_millis();
    sessions::ViewMeta shown;
    std::string reason;
    {
        std::lock_guard lock(session->meta_lock);
        auto& views = session->meta.views;
        auto found = std::ranges::find_if(views, [&](const sessions::ViewMeta& v) { return v.name == name; });
        if (found != views.end() && found->kind != "visibility")
            return tool_error("name_in_use",
                              fmt::format("\u201c{}\u201d is already a panel view that isn\u2019t proposed changes.", name),
                              409);
        // An update keeps the view's id, title and creation time and changes only the agent, the
        // time and the content.
        if (found != views.end()) {
            found->agent_id = std::string(agent_id);
            found->updated_at = now;
            found->visibility = payload;
            reason = "updated";
            // The copy is what gets announced later: found points into the session's list and must
            // not be used once the lock is released.
            shown = *found;
        } else {
            sessions::ViewMeta view;
            view.id = "v" + core::random_hex(4);
            view.name = name;
            view.title = "Proposed changes";
            view.kind = "visibility";
            view.agent_id = std::string(agent_id);
            view.created_at = view.updated_at = now;
            view.visibility = payload;
            views.push_back(view);
            reason = "created";
            shown = std::move(view);
        }
        session->meta.last_active_at = now;
        (void)sessions::save_session_meta(*session, session->meta);
    }
    // Both calls come after the lock is released, and the panel event carries the copy made under
    // it.
    sessions::emit_panel_view(*session, shown, reason);
    sessions::notify_visibility_changed(*rt, project_id);

    std::size_t n = stored->changes, k = stored->superseded.size();
    // With two earlier proposals replaced, the message ends "This replaces the undecided changes
    // of 2 earlier proposals."; with none, the sentence is left out.
    std::string replaces =
        k == 0 ? std::string()
               : fmt::format(" This replaces the undecided changes of {} earlier {}.", k, k == 1 ? "proposal" : "proposals");
    return sessions::tool_ok(json{
        {"view", {{"id", shown.id}, {"name", shown.name}, {"kind", "visibility"}}},
        {"snapshotId", stored->snapshot_id},
        {"changes", n},
        {"superseded", stored->superseded},
        {"message", fmt::format("Proposed {} {} in the pellora panel. The person reviews them in Visibility and accepts "
                                "or declines each one; you can\u2019t apply them yourself, and nothing is written to the "
                                "site folder until they accept.{}",
                                n, n == 1 ? "change" : "changes", replaces)},
    });
}

}  // namespace pellora::visibility
