/*
 * Carries out a person's accept and decline decisions on a stored proposal. Under one lock,
 * visibility_apply settles any leftover journal, loads the proposal, compares its digest with the
 * reviewed one and checks each decision, then the site folder and how every accepted change fits
 * it. Accepted changes then go straight into a plain folder or onto a new git branch, with a
 * journal kept beside the work until the decisions are stored. The marked proposal and
 * declined.json are saved last, and a failure there takes back the writes or the branch. The
 * digest, stored-copy and folder lookups can also be called on their own.
 */
#include "visibility/apply.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/git_discovery.hpp"
#include "core/text.hpp"
#include "platform/open_beneath.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/runtime/visibility_views.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/apply_journal.hpp"
#include "visibility/branch_commit.hpp"
#include "visibility/declined.hpp"
#include "visibility/folder_inspection.hpp"
#include "visibility/git_runner.hpp"
#include "visibility/proposal_check.hpp"
#include "visibility/proposal_files.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility/proposal_store.hpp"
#include "visibility/site_writes.hpp"
#include "visibility/visibility_config.hpp"
#include "visibility/visibility_lock.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

// Compared word for word with the inspection's git_error in check_apply_folder, to give this case
// its own message and the repository's top folder. If the two texts differ, the case falls through
// to the general "git_error" answer.
constexpr std::string_view not_top_error = "The folder is inside another git repository, not its top.";

VisibilityError changed_error(std::string_view message) { return visibility_error("changed", message); }

// A missing member and a value that isn't an object both read as null, so callers can compare or
// hash the result without checking first. An absent "git" therefore counts as not true, and an
// absent "state" as not pending.
json member_or_null(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? json(nullptr) : *it;
}

// Accepts 1 to 32 characters, lower-case letters, digits, "-" and "_", starting with a letter or
// digit: "title-2" passes, while "-a", "Title" and "../a" don't. The id becomes a file name under
// files/ and originals/, so it must never hold a slash or a dot.
bool is_change_id(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(text.front())) return false;
    return std::ranges::all_of(text, [&](char c) { return alnum(c) || c == '-' || c == '_'; });
}

// One file written into a plain site folder, for taking it back.
struct WriteRecord {
    std::string file;
    std::vector<std::string> folders;     // made for it, outermost first
    std::optional<std::string> original;  // none for a created file
};

// Goes from the newest write to the oldest, and through each write's folders from the innermost
// out, since a folder can only go once it is empty. A modified file gets its original bytes back
// and a created one is removed. A step that fails is passed over, so the remaining writes are
// still taken back.
void roll_back_writes(const SiteFolder& site, const std::vector<WriteRecord>& records) {
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->original) (void)site.write_replacing(record->file, *record->original);
        else (void)site.remove_file(record->file);
        for (auto folder = record->folders.rbegin(); folder != record->folders.rend(); ++folder)
            site.remove_empty_folder(*folder);
    }
}

// Removes the originals of every snapshot but the one to keep. A missing originals folder sets ec
// and ends the loop at once, and an entry that can't be removed doesn't stop the others.
void prune_originals(const fs::path& visibility_dir, const std::string& keep) {
    std::error_code ec;
    for (fs::directory_iterator it(visibility_dir / "originals", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == keep) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);  // a link goes itself, unfollowed
    }
}

// Removes just the backups this apply made, one by one, so other files in the snapshot's folder
// stay. Entries without a value stand for created files, which had nothing to back up.
void remove_kept_originals(const fs::path& visibility_dir, const std::string& snapshot_id,
                           const std::vector<std::optional<std::string>>& backups) {
    for (const auto& backup : backups) {
        if (!backup) continue;
        std::error_code ignored;
        fs::remove(visibility_dir / *backup, ignored);
    }
    std::error_code ignored;
    fs::remove(visibility_dir / "originals" / snapshot_id, ignored);  // only when empty
}

// Decides whether the configured folder is still the one the proposal was prepared for, and
// returns its path. The checks run from the folder being there, to its path, to git's state, so
// the person gets the most basic reason first. Nothing is written here.
VisibilityResult<fs::path> check_apply_folder(const fs::path& data_dir, std::string_view project_id,
                                              const json& proposal) {
    auto current = current_site_folder(data_dir, project_id);
    if (!current) return std::unexpected(current.error());
    if (!*current)
        return std::unexpected(visibility_error(
            "folder_missing", "The site folder isn\u2019t there any more. Choose it again in Visibility; nothing was written."));
    fs::path site = **current;
    auto stored = proposal.find("siteFolder");
    // The stored text must equal the canonical path exactly, so a setting that now leads to
    // another folder is refused even if the files there look alike.
    if (stored == proposal.end() || !stored->is_string() || stored->get<std::string>() != site.string())
        return std::unexpected(visibility_error("folder_changed",
                                                "These changes were prepared for another site folder. The next audit "
                                                "prepares them for the folder set now; nothing was written."));
    // Git is only needed when the proposal was made for a repository or the folder now lies in
    // one. A plain folder outside any repository can be written without git installed.
    bool proposal_git = member_or_null(proposal, "git") == json(true);
    if (proposal_git || core::find_git_holder(site))
        if (auto cause = check_git_available()) return std::unexpected(git_unavailable_error(*cause));
    FolderInspection inspection = inspect_git_folder(site);
    if (inspection.git_error) {
        if (*inspection.git_error == not_top_error)
            return std::unexpected(visibility_error(
                "git_not_top",
                fmt::format("This folder is inside a larger git repository{}, so pellora won\u2019t write into it. "
                            "Choose the repository\u2019s top folder, the one that holds .git, and accepted changes go "
                            "on a new branch there. Nothing was written.",
                            inspection.git_top ? fmt::format(" ({})", *inspection.git_top) : std::string()),
                json{{"top", inspection.git_top ? json(*inspection.git_top) : json(nullptr)}}));
        return std::unexpected(visibility_error(
            "git_error",
            fmt::format("Git couldn\u2019t read the site folder\u2019s repository ({}). Nothing was written.",
                        *inspection.git_error),
            json{{"cause", *inspection.git_error}}));
    }
    // Refuses in both directions, because the kind of folder decides how changes are applied: a
    // proposal made for a plain folder would overwrite files in place, and one made for a
    // repository needs a commit to branch from.
    if (inspection.git != proposal_git)
        return std::unexpected(visibility_error("folder_changed",
                                                "The site folder became, or stopped being, a git repository since the "
                                                "audit. The next audit prepares the changes again; nothing was written."));
    if (inspection.git && !inspection.head)
        return std::unexpected(visibility_error(
            "git_no_commit",
            "The site folder\u2019s repository has no commit, so there is nothing to branch from. Nothing was written."));
    return site;
}

// One misfit gives "1 accepted change no longer fits the site folder" and "proposes it again"; two
// give "2 accepted changes no longer fit" and "proposes them again".
std::string stale_message(std::size_t count) {
    bool one = count == 1;
    return fmt::format("{} accepted {} no longer {} the site folder, so nothing was written. Decide again; the next "
                       "audit proposes {} again.",
                       count, one ? "change" : "changes", one ? "fits" : "fit", one ? "it" : "them");
}

struct Written {
    // Stays "none" when everything was declined, and becomes "write" for a plain folder or
    // "commit" for a branch. The commit is set just for the last kind, the records just for
    // "write", and both recording and taking back choose by this.
    std::string kind = "none";
    std::optional<BranchCommit> commit;
    std::vector<std::optional<std::string>> backups;  // per accepted change
    std::vector<WriteRecord> records;
};

// Keeps the originals, writes the journal, then writes each change beneath
// the site folder; a failure takes back what this call wrote.
VisibilityResult<void> write_in_place(const SiteFolder& site, const fs::path& visibility_dir, ApplyJournal& journal,
                                      const std::vector<AcceptedChange>& changes, const std::vector<std::string>& ops,
                                      Written& written) {
    std::vector<std::optional<std::string>> originals;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Any other op has no original to keep. The empty entries hold the place, so originals,
        // backups, changes and ops share one index; skipping them would pair a later file with the
        // wrong backup.
        if (ops[i] != "modify") {
            originals.emplace_back();
            written.backups.emplace_back();
            continue;
        }
        // Two failures are told apart here: an error means the file couldn't be read, while
        // success without a value means it is gone. In both cases no site file has been touched
        // yet.
        auto bytes = site.read(changes[i].file);
        if (!bytes || !*bytes)
            return std::unexpected(io_visibility_error(
                bytes ? fmt::format("{} isn\u2019t there any more", changes[i].file) : changes[i].file + ": " + bytes.error()));
        // The name is relative to the visibility folder, and the same text goes into the journal
        // and the proposal. The id was checked by read_stored_copy before this point, so it adds a
        // single path part.
        std::string name = fmt::format("originals/{}/{}", journal.snapshot_id, changes[i].id);
        if (auto kept = core::write_file_atomic(visibility_dir / name, **bytes); !kept)
            return std::unexpected(io_visibility_error(kept.error().message()));
        originals.push_back(std::move(**bytes));
        written.backups.push_back(name);
    }
    crash_point("originals");

    // Describes every target before the first write, while the folder is still untouched. For
    // "blog/posts/a.html" the walk tries "blog", then "blog/posts", and notes the ones that don't
    // exist; "index.html" has no slash and notes none. Two new files in the same missing folder
    // both list it, since neither has made it yet.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        JournalTarget target{changes[i].file, written.backups[i], {}, sha256_hex(changes[i].text)};
        std::string walked;
        std::string_view file = changes[i].file;
        for (auto slash = file.find('/'); slash != std::string_view::npos; slash = file.find('/', slash + 1)) {
            walked = std::string(file.substr(0, slash));
            if (!site.exists(walked)) target.folders.push_back(walked);
        }
        journal.targets.push_back(std::move(target));
    }
    // Must be stored before the first site file changes. If the process stops midway, the journal
    // is what tells the next load_proposal_to_decide which files, backups and folders were
    // involved.
    if (auto kept = write_apply_journal(visibility_dir, journal); !kept)
        return std::unexpected(io_visibility_error(kept.error()));
    crash_point("journal");

    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& change = changes[i];
        // Kept outside the lambda so that folders already made can be removed when a later step of
        // the same change fails.
        std::vector<std::string> made;
        auto attempt = [&]() -> std::expected<void, std::string> {
            auto parents = site.make_parents(change.file);
            if (!parents) return std::unexpected(parents.error());
            made = std::move(*parents);
            // No original means this change wasn't a "modify", so the path has to be free. A file
            // that turned up since the fit check would otherwise be overwritten with no backup to
            // restore it from.
            if (!originals[i] && site.exists(change.file))
                return std::unexpected(fmt::format("{} appeared while writing", change.file));
            return site.write_replacing(change.file, change.text);
        };
        if (auto done = attempt(); !done) {
            // The failing change isn't in the records yet, so its own folders are removed here,
            // and before the earlier writes. If an earlier change made "a" and this one "a/b",
            // then "a" can only go after "a/b".
            for (auto folder = made.rbegin(); folder != made.rend(); ++folder) site.remove_empty_folder(*folder);
            roll_back_writes(site, written.records);
            remove_apply_journal(visibility_dir);
            return std::unexpected(visibility_error(
                "io", fmt::format("Couldn\u2019t write {}: {}. What was written is back as it was.", change.file,
                                  done.error())));
        }
        // Added only after the write succeeded, so a rollback never removes or rewrites a file
        // this call didn't write.
        written.records.push_back(WriteRecord{change.file, std::move(made), originals[i]});
        crash_point(fmt::format("write-{}", i + 1));
    }
    written.kind = "write";
    return {};
}

struct Chosen {
    // These lists keep the order of the decisions, while the files are written in the order of the
    // proposal. Don't use a position in this list as an index into Written::backups.
    std::vector<std::string> accepted;  // in the order of the decisions
    std::vector<std::string> declined;
};

// Checks every decision before anything is written and stops at the first bad one, so a batch is
// carried out whole or not at all. An empty batch is refused too.
VisibilityResult<Chosen> check_decisions(const json& proposal, const std::vector<Decision>& decisions) {
    if (decisions.empty()) return std::unexpected(visibility_error("invalid", "Accept or decline a change first."));
    Chosen chosen;
    for (const auto& decision : decisions) {
        // Looks in both lists, so accepting and declining the same change is refused just like
        // accepting it twice.
        auto seen = [&](const std::vector<std::string>& list) { return std::ranges::find(list, decision.change_id) != list.end(); };
        if (seen(chosen.accepted) || seen(chosen.declined))
            return std::unexpected(visibility_error("invalid", "A change was decided twice."));
        const json* change = find_change(proposal, decision.change_id);
        if (!change)
            return std::unexpected(visibility_error("not_found", "A decided change isn\u2019t in this audit\u2019s proposal."));
        if (member_or_null(*change, "state") != json("pending"))
            return std::unexpected(
                changed_error("A change was already decided or replaced. Nothing was written; review them again."));
        // The hash is optional: without one the check is skipped, and the digest compared earlier
        // still covers the change's stored hash.
        if (decision.sha256 && member_or_null(*change, "sha256") != json(*decision.sha256))
            return std::unexpected(
                changed_error("A change is no longer the one the review showed. Nothing was written; review them again."));
        if (decision.decision == "decline") chosen.declined.push_back(decision.change_id);
        else if (decision.decision == "accept") chosen.accepted.push_back(decision.change_id);
        else return std::unexpected(visibility_error("invalid", "A decision is accept or decline."));
    }
    return chosen;
}

// Every decided change marked, the application record appended, and the
// declined items for declined.json.
std::vector<DeclinedItem> record_decisions(json& proposal, const Chosen& chosen, const Written& written,
                                           std::uint64_t at, const std::string& snapshot_id) {
    std::vector<DeclinedItem> declined;
    // Counts accepted changes in proposal order, the order in which backups were filled. With
    // changes a, b, c and the decisions "accept c, accept a", a gets backup 0 and c gets backup 1.
    // Walking the decisions instead would swap them.
    std::size_t accepted_index = 0;
    for (auto& change : proposal["changes"]) {
        if (!change.is_object()) continue;
        std::string id = text_member_of(change, "id");
        if (std::ranges::find(chosen.accepted, id) != chosen.accepted.end()) {
            change["state"] = "accepted";
            change["decidedAt"] = at;
            if (written.kind == "write")
                change["applied"] = json{{"kind", "write"},
                                         {"sha256", member_or_null(change, "sha256")},
                                         {"backup", written.backups[accepted_index] ? json(*written.backups[accepted_index])
                                                                                    : json(nullptr)},
                                         {"at", at}};
            else
                change["applied"] = json{{"kind", "commit"},
                                         {"branch", written.commit->branch},
                                         {"commit", written.commit->commit},
                                         {"at", at}};
            ++accepted_index;
        } else if (std::ranges::find(chosen.declined, id) != chosen.declined.end()) {
            change["state"] = "declined";
            change["decidedAt"] = at;
            // A declined change gives one item for each check it answers, so one that covers two
            // checks adds two items with the same file and change id. One without check ids adds
            // none, but is still marked declined.
            for (const auto& check_id : sessions::change_check_ids(change))
                declined.push_back(DeclinedItem{check_id, text_member_of(change, "file"), at, snapshot_id, id});
        }
    }
    json record{{"at", at},
                {"kind", written.kind},
                {"branch", written.commit ? json(written.commit->branch) : json(nullptr)},
                {"commit", written.commit ? json(written.commit->commit) : json(nullptr)},
                {"accepted", chosen.accepted},
                {"declined", chosen.declined}};
    // Appended rather than replaced, because a proposal can be decided in several rounds: changes
    // left pending now can be decided later, and each round keeps its own record.
    if (!proposal.contains("applied") || !proposal["applied"].is_array()) proposal["applied"] = json::array();
    proposal["applied"].push_back(std::move(record));
    return declined;
}

VisibilityResult<json> apply_locked(const sessions::SessionRuntime& rt, std::string_view project_id,
                                    std::string_view snapshot_id, const std::vector<Decision>& decisions,
                                    std::string_view digest) {
    auto loaded = load_proposal_to_decide(rt.data_dir, project_id, snapshot_id);
    if (!loaded) return std::unexpected(loaded.error());
    json proposal = std::move(*loaded);
    // Compared after loading and under the lock, so no other apply can slip in between this check
    // and the writes. The digest covers every change's state, so one decision made elsewhere is
    // enough to refuse.
    if (proposal_digest(proposal) != digest)
        return std::unexpected(changed_error("These changes moved on since you opened the review (a newer audit, or a "
                                             "decision made elsewhere). Nothing was written; review them again."));
    auto chosen = check_decisions(proposal, decisions);
    if (!chosen) return std::unexpected(chosen.error());

    std::vector<AcceptedChange> accepted;
    std::vector<std::string> ops;
    // These point into the proposal's own array, so the proposal must not be altered until the fit
    // checks are done. record_decisions, which does alter it, runs after their last use.
    std::vector<const json*> accepted_changes;
    for (const auto& change : proposal["changes"])
        if (change.is_object() && std::ranges::find(chosen->accepted, text_member_of(change, "id")) != chosen->accepted.end())
            accepted_changes.push_back(&change);

    auto dir = sessions::visibility_dir(rt.data_dir, project_id);
    if (!dir) return std::unexpected(visibility_error("invalid", "That isn\u2019t a project id."));
    std::string snapshot(snapshot_id);
    std::uint64_t at = core::now_millis();
    ApplyJournal journal{snapshot, at, "", "none", {}, std::nullopt, std::nullopt, false, std::nullopt};
    // The content of declined.json is put in the journal before it is touched, so both take_back
    // and the stored journal can restore it. Without a readable file, declined_before stays empty.
    journal.declines = !chosen->declined.empty();
    if (journal.declines)
        if (auto before = core::read_file_bytes(*dir / "declined.json", core::Links::Refuse)) journal.declined_before = *before;

    Written written;
    // Declared out here because take_back needs the open folder after the block that opens it has
    // ended.
    std::optional<SiteFolder> site_folder;
    // With nothing accepted the whole site check is skipped, so changes can be declined even when
    // the folder is gone or git isn't installed.
    if (!accepted_changes.empty()) {
        auto site = check_apply_folder(rt.data_dir, project_id, proposal);
        if (!site) return std::unexpected(site.error());
        bool git = member_or_null(proposal, "git") == json(true);
        // HEAD is resolved once to a commit id, and both the fit checks and the new branch use
        // that id. If HEAD moved in between, the changes would otherwise be checked against one
        // commit and branched from another.
        std::string revision = "HEAD";
        if (git) {
            auto head = git_text(*site, {"rev-parse", "--verify", "-q", "HEAD^{commit}"});
            if (!head)
                return std::unexpected(visibility_error(
                    "git_no_commit", "The site folder\u2019s repository has no commit to branch from. Nothing was written.",
                    json{{"cause", head.error()}}));
            revision = *head;
        }
        json misfits = json::array();
        // Goes through all accepted changes before refusing, so the answer names every one that
        // doesn't fit. A damaged stored copy counts as a misfit as well, which is why text is only
        // used when there is no misfit.
        for (const json* change : accepted_changes) {
            auto text = read_stored_copy(rt.data_dir, project_id, snapshot, *change);
            std::optional<Misfit> misfit = text ? check_change_fit(*site, git ? SiteKind::Git : SiteKind::Plain, revision, *change)
                                                : std::optional<Misfit>(text.error());
            if (misfit)
                misfits.push_back(json{{"id", member_or_null(*change, "id")},
                                       {"file", member_or_null(*change, "file")},
                                       {"reason", misfit->reason},
                                       {"message", misfit->message}});
            else
                accepted.push_back(AcceptedChange{text_member_of(*change, "id"), text_member_of(*change, "file"),
                                                  text_member_of(*change, "title"), std::move(*text)});
            // Added for misfits too, so ops and accepted line up only when there are none. The
            // return just below makes sure writing starts only in that case.
            ops.push_back(text_member_of(*change, "op"));
        }
        if (!misfits.empty())
            return std::unexpected(visibility_error("stale", stale_message(misfits.size()), json{{"changes", misfits}}));

        journal.site_folder = site->string();
        if (git) {
            journal.kind = "commit";
            auto commit = commit_on_branch(rt.data_dir, project_id, *site, revision, snapshot, accepted,
                                           [&](const BranchCommit& made) -> std::expected<void, std::string> {
                                               // The branch and commit ids are known only once
                                               // commit_on_branch calls back with them, so this is
                                               // where the journal is first stored for a commit. A
                                               // failed write goes back to commit_on_branch as an
                                               // error.
                                               journal.branch = made.branch;
                                               journal.commit = made.commit;
                                               return write_apply_journal(*dir, journal);
                                           });
            if (!commit) {
                // The callback may already have stored the journal when a later step failed, so it
                // is removed here; no decision has been recorded yet.
                remove_apply_journal(*dir);
                return std::unexpected(commit.error());
            }
            crash_point("branch");
            written.kind = "commit";
            written.commit = *commit;
        } else {
            auto opened = SiteFolder::open(*site);
            if (!opened) return std::unexpected(io_visibility_error(opened.error()));
            site_folder.emplace(std::move(*opened));
            journal.kind = "write";
            // Returns directly, without take_back, because write_in_place has already undone its
            // own writes and nothing has been recorded at this point.
            if (auto done = write_in_place(*site_folder, *dir, journal, accepted, ops, written); !done)
                return std::unexpected(done.error());
        }
    } else if (journal.declines) {
        // With declines alone the journal keeps the kind "none" and serves to bring declined.json
        // back if the run stops between the two saves below.
        if (auto kept = write_apply_journal(*dir, journal); !kept) return std::unexpected(io_visibility_error(kept.error()));
    }

    // Changes only the copy in memory. The stored proposal stays as it was until
    // save_stored_proposal, so a failure before that needs no repair there.
    auto declined = record_decisions(proposal, *chosen, written, at, snapshot);
    // Whatever fails from here takes back everything this apply wrote, so
    // the folder, the branch, the proposal and declined.json agree.
    auto take_back = [&](const std::string& cause) -> VisibilityError {
        // The site files are put back from the originals held in memory, and only then are the
        // stored backups deleted. The journal goes last, so a stop in the middle of taking back
        // still leaves it to be settled.
        if (written.kind == "write") {
            roll_back_writes(*site_folder, written.records);
            remove_kept_originals(*dir, snapshot, written.backups);
        } else if (written.kind == "commit") {
            delete_branch_ref(journal.site_folder, written.commit->branch, written.commit->commit);
        }
        if (journal.declines) restore_declined(*dir, journal.declined_before);
        remove_apply_journal(*dir);
        return visibility_error("io", fmt::format("Couldn\u2019t record your decisions ({}), so what was written was "
                                                  "taken back. Nothing changed; try again.",
                                                  cause));
    };
    if (!declined.empty()) {
        if (auto appended = append_declined(rt.data_dir, project_id, declined); !appended)
            return std::unexpected(take_back(appended.error()));
        crash_point("declined");
    }
    if (auto saved = save_stored_proposal(rt.data_dir, project_id, nlohmann::ordered_json(proposal)); !saved)
        return std::unexpected(take_back(saved.error()));
    crash_point("saved");
    // Removed only once both declined.json and the proposal are stored; until then it is the
    // record of an unfinished apply.
    remove_apply_journal(*dir);
    // Older originals go only after a successful write, when this snapshot's backups are in place.
    // A commit or a round of declines leaves them alone.
    if (written.kind == "write") prune_originals(*dir, snapshot);

    // The digest is computed again from the marked proposal. It differs from the one passed in
    // because states changed, so a caller that goes on to decide the remaining changes must send
    // this one.
    return json{{"snapshotId", snapshot},
                {"kind", written.kind},
                {"accepted", chosen->accepted},
                {"declined", chosen->declined},
                {"branch", written.commit ? json(written.commit->branch) : json(nullptr)},
                {"commit", written.commit ? json(written.commit->commit) : json(nullptr)},
                {"at", at},
                {"digest", proposal_digest(proposal)}};
}

}  // namespace

VisibilityResult<json> load_proposal_to_decide(const fs::path& data_dir, std::string_view project_id,
                                               std::string_view snapshot_id) {
    // Both ids are checked before either is used to find files. The leftover journal is settled
    // before the proposal is read, so the caller doesn't start from a state read ahead of that;
    // the outcome of settling isn't passed on.
    if (auto checked = check_project_id(project_id); !checked) return std::unexpected(checked.error());
    if (!sessions::is_uuid(snapshot_id))
        return std::unexpected(visibility_error("invalid", "That isn\u2019t an audit\u2019s snapshot id."));
    (void)settle_apply_journal(data_dir, project_id);
    auto loaded = sessions::load_stored_proposal(data_dir, project_id, snapshot_id);
    if (!loaded)
        return std::unexpected(visibility_error("not_found", "These changes aren\u2019t on this computer any more."));
    return std::move(*loaded);
}

std::string text_member_of(const json& value, const char* key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer leads into the proposal passed in, so it holds only while that object lives and its
// changes aren't altered. Entries that aren't objects, or whose id isn't text, are skipped.
const json* find_change(const json& proposal, std::string_view change_id) {
    auto changes = proposal.find("changes");
    if (changes == proposal.end() || !changes->is_array()) return nullptr;
    for (const auto& change : *changes) {
        if (!change.is_object()) continue;
        auto id = change.find("id");
        if (id != change.end() && id->is_string() && id->get_ref<const std::string&>() == change_id) return &change;
    }
    return nullptr;
}

// Missing members enter as null and a proposal without changes gives an empty list, so there is a
// digest for any input. The rows follow the order of the changes, so reordering them gives another
// digest.
std::string proposal_digest(const json& proposal) {
    json rows = json::array();
    auto changes = proposal.is_object() ? proposal.find("changes") : proposal.end();
    if (proposal.is_object() && changes != proposal.end() && changes->is_array())
        for (const auto& change : *changes)
            rows.push_back(json::array({member_or_null(change, "id"), member_or_null(change, "file"),
                                        member_or_null(change, "op"), member_or_null(change, "baseSha256"),
                                        member_or_null(change, "sha256"), member_or_null(change, "state")}));
    json whole = json::array({member_or_null(proposal, "snapshotId"), member_or_null(proposal, "siteFolder"),
                              member_or_null(proposal, "git"), member_or_null(proposal, "proposedAt"), std::move(rows)});
    // Bytes that aren't valid UTF-8 are replaced while dumping; the default handling would throw
    // instead.
    return sha256_hex(whole.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Every failure gives the same "copy" misfit, whether the folder is missing, the id is malformed
// or the content differs, so callers needn't tell them apart.
std::expected<std::string, Misfit> read_stored_copy(const fs::path& data_dir, std::string_view project_id,
                                                    std::string_view snapshot_id, const json& change) {
    Misfit damaged{"copy", "pellora\u2019s stored copy of this change is damaged; the next audit proposes it again."};
    auto proposals = sessions::proposals_dir(data_dir, project_id);
    std::error_code ec;
    if (!proposals || !fs::exists(*proposals, ec) || !sessions::is_uuid(snapshot_id)) return std::unexpected(damaged);
    std::string id = text_member_of(change, "id");
    // Checked before the id is joined to a path, since it comes from the stored JSON and could
    // hold slashes or dots.
    if (!is_change_id(id)) return std::unexpected(damaged);
    auto folder = platform::open_folder_no_follow(*proposals / std::string(snapshot_id));
    if (!folder) return std::unexpected(damaged);
    auto file = read_beneath(*folder, fs::path("files") / id, proposal_file_cap);
    ::close(*folder);
    if (!file || file->kind != BeneathFile::Kind::Regular || file->size > proposal_file_cap)
        return std::unexpected(damaged);
    // A change without a stored hash reads as empty text, which no SHA-256 hex equals, so it is
    // refused too.
    if (sha256_hex(file->bytes) != text_member_of(change, "sha256") || !core::is_valid_utf8(file->bytes))
        return std::unexpected(damaged);
    return std::move(file->bytes);
}

// Gives an error only when the configuration can't be loaded. No configuration, no folder set, or
// a folder that is gone all give success without a value, so callers must test both layers before
// using the path.
VisibilityResult<std::optional<fs::path>> current_site_folder(const fs::path& data_dir, std::string_view project_id) {
    auto config = load_visibility_config(data_dir, project_id);
    if (!config) return std::unexpected(config.error());
    if (!*config || !(*config)->site_folder) return std::nullopt;
    auto canonical = canonical_path(*(*config)->site_folder);
    std::error_code ec;
    if (!canonical || !fs::is_directory(*canonical, ec)) return std::nullopt;
    return fs::path(*canonical);
}

VisibilityResult<json> visibility_apply(const sessions::SessionRuntime& rt, std::string_view project_id,
                                        std::string_view snapshot_id, const std::vector<Decision>& decisions,
                                        std::string_view digest) {
    // Held from loading to the last save, so the digest, the fit checks and the writes all see the
    // same stored proposal.
    std::lock_guard lock(visibility_lock());
    // The work sits in a function of its own so that each of its many early returns still comes
    // back through here and reaches the notification. Only a malformed project id goes without
    // one.
    auto answer = apply_locked(rt, project_id, snapshot_id, decisions, digest);
    // Told after every outcome, refusals included, while the lock is held.
    if (check_project_id(project_id)) sessions::notify_visibility_changed(rt, project_id);
    return answer;
}

}  // namespace pellora::visibility
