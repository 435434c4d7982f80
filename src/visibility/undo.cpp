/*
 * Takes back a change that apply wrote into a plain folder, and finishes such an undo after a
 * kill. visibility_undo holds the lock around undo_locked, which loads the proposal, has
 * undo_check confirm that the file still holds apply's bytes, writes a journal, restores or
 * removes the file, saves the change as undone, then clears the kept original and the journal. The
 * order matters: settle_undo works out how far an undo got by comparing the saved state and the
 * file's hash with the journal.
 */
#include "visibility/undo.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/runtime/visibility_views.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/apply.hpp"
#include "visibility/apply_journal.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility/proposal_store.hpp"
#include "visibility/site_writes.hpp"
#include "visibility/visibility_config.hpp"
#include "visibility/visibility_lock.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

// Answers a reference into `change`, or to a shared empty object when `applied` is missing or not
// an object, so callers can look members up without a check of their own. The reference lasts no
// longer than `change`.
const json& applied_of(const json& change) {
    static const json none = json::object();
    auto it = change.find("applied");
    return it != change.end() && it->is_object() ? *it : none;
}

VisibilityError original_gone() {
    return visibility_error("undo_unavailable",
                            "pellora\u2019s copy of the original is gone, so this change can\u2019t be undone. Nothing "
                            "was changed.");
}

// The text promises that nothing was changed, so answer this only where the file was left as it
// was found.
VisibilityError edited_since_apply(std::string_view file) {
    return visibility_error("outside_edit", fmt::format("{} changed after pellora wrote it, so Undo would lose that "
                                                        "edit. Nothing was changed; edit the file yourself.",
                                                        file));
}

// The kept original's bytes, checked against the change's base.
VisibilityResult<std::string> kept_original(const fs::path& visibility_dir, const json& change) {
    // The name comes from the stored proposal, so it has to lie under originals/ and pass
    // check_relative_path before it is joined to a real folder.
    std::string backup = text_member_of(applied_of(change), "backup");
    if (backup.size() <= 9 || !backup.starts_with("originals/") || check_relative_path(backup))
        return std::unexpected(original_gone());
    auto bytes = core::read_file_bytes(visibility_dir / backup, core::Links::Refuse);
    // A copy whose hash no longer matches counts as gone too; restoring it would put back
    // something other than the change's base.
    if (!bytes || sha256_hex(*bytes) != text_member_of(change, "baseSha256")) return std::unexpected(original_gone());
    return std::move(*bytes);
}

// Marks the change "undone" at `at` and saves the proposal.
std::expected<void, std::string> mark_undone(const fs::path& data_dir, std::string_view project_id, json& proposal,
                                             std::string_view change_id, std::uint64_t at) {
    // value() throws on anything but an object, hence the is_object test. Comparing as JSON makes
    // an id of another type a mismatch instead of an exception.
    for (auto& item : proposal["changes"])
        if (item.is_object() && item.value("id", json()) == json(change_id)) {
            item["state"] = "undone";
            item["undoneAt"] = at;
        }
    // The caller's `proposal` already carries the edit when the save fails, so after an error it
    // is ahead of the disk.
    auto saved = save_stored_proposal(data_dir, project_id, nlohmann::ordered_json(proposal));
    if (!saved) return std::unexpected(saved.error());
    return {};
}

// Does nothing for a created file, which has no kept original. A failed removal is ignored: the
// change is already saved as undone by then, and a leftover copy doesn't alter that.
void remove_kept_original(const fs::path& visibility_dir, const json& change) {
    if (text_member_of(change, "op") != "modify") return;
    std::string backup = text_member_of(applied_of(change), "backup");
    if (!backup.starts_with("originals/") || check_relative_path(backup)) return;
    std::error_code ignored;
    fs::remove(visibility_dir / backup, ignored);
}

// Needs visibility_lock held. Nothing on disk changes before the journal is written, so the
// returns above that point have nothing to clean up; the failures after it remove the journal
// themselves.
VisibilityResult<json> undo_locked(const sessions::SessionRuntime& rt, std::string_view project_id,
                                   std::string_view snapshot_id, std::string_view change_id) {
    auto loaded = load_proposal_to_decide(rt.data_dir, project_id, snapshot_id);
    if (!loaded) return std::unexpected(loaded.error());
    json proposal = std::move(*loaded);
    // `found` points into `proposal`, which mark_undone edits later. The steps below use a copy,
    // which keeps the change as it was before the undo.
    const json* found = find_change(proposal, change_id);
    if (!found) return std::unexpected(visibility_error("not_found", "That change isn\u2019t in this audit\u2019s proposal."));
    json change = *found;

    auto stored = load_stored_proposals(rt.data_dir, project_id);
    bool newest = !stored.empty() && text_member_of(stored.front(), "snapshotId") == snapshot_id &&
                  stored.front().value("snapshotId", json()).is_string();
    auto site = current_site_folder(rt.data_dir, project_id);
    if (!site) return std::unexpected(site.error());
    // Compared as exact text, so a project since pointed at another folder fails here. With no
    // current folder this is false as well, and undo_check refuses.
    bool same_folder = *site && proposal.value("siteFolder", json()) == json((*site)->string());
    // `written` holds the bytes apply wrote. They are kept to put the file back if saving the
    // proposal fails.
    auto written = undo_check(*site, proposal, change, newest && same_folder);
    if (!written) return std::unexpected(written.error());

    auto dir = sessions::visibility_dir(rt.data_dir, project_id);
    if (!dir) return std::unexpected(visibility_error("invalid", "That isn\u2019t a project id."));
    // undo_check has already refused a missing site, so both dereferences have a value.
    auto folder = SiteFolder::open(**site);
    if (!folder) return std::unexpected(io_visibility_error(folder.error()));
    std::string file = text_member_of(change, "file");
    bool modify = text_member_of(change, "op") == "modify";
    // Stays empty for a created file, and that is what later picks removal over replacement.
    std::optional<std::string> original;
    if (modify) {
        auto kept = kept_original(*dir, change);
        if (!kept) return std::unexpected(kept.error());
        original = std::move(*kept);
    }

    // Taken once, so the journal, the saved change and the answer agree; settle_undo reuses the
    // journal's time for an undo it finishes.
    std::uint64_t at = core::now_millis();
    ApplyJournal journal{.snapshot_id = std::string(snapshot_id),
                         .at = at,
                         .site_folder = (*site)->string(),
                         .kind = "undo",
                         .change_id = std::string(change_id)};
    // The one target: what undo writes is the original, or nothing for a
    // created file.
    journal.targets.push_back(
        JournalTarget{file,
                      modify ? std::optional(text_member_of(applied_of(change), "backup")) : std::nullopt,
                      {},
                      modify ? text_member_of(change, "baseSha256") : std::string()});
    // Has to come before the site file is touched. A kill after the restore but before the save
    // leaves the original in place under a change still "accepted", and the journal is what lets
    // settle_undo recognise that.
    if (auto kept = write_apply_journal(*dir, journal); !kept)
        return std::unexpected(io_visibility_error(kept.error()));
    crash_point("undo-journal");
    // The check above ran before the journal was written: an edit saved in
    // between must win, so the file is checked again at the rename itself.
    std::string apply_wrote = text_member_of(applied_of(change), "sha256");
    auto restored = original ? folder->replace_if_unchanged(file, *original, apply_wrote)
                             : folder->remove_if_unchanged(file, apply_wrote);
    // No value means the system failed; false means the file no longer has the hash apply
    // recorded. The undo ends here in both cases, so its journal goes too.
    if (!restored || !*restored) {
        remove_apply_journal(*dir);
        if (!restored) return std::unexpected(io_visibility_error(restored.error()));
        return std::unexpected(edited_since_apply(file));
    }
    crash_point("undo-restored");

    if (auto saved = mark_undone(rt.data_dir, project_id, proposal, change_id, at); !saved) {
        // The record still says "accepted": the folder goes back to what
        // apply wrote, so the two agree and undo can be tried again.
        (void)folder->write_replacing(file, *written);
        remove_apply_journal(*dir);
        return std::unexpected(io_visibility_error(saved.error()));
    }
    crash_point("undo-saved");
    // The journal goes last: if a kill comes before the copy is removed, settle_undo finds the
    // change "undone" and removes the copy then.
    remove_kept_original(*dir, change);
    remove_apply_journal(*dir);
    // The digest is taken after mark_undone, so it describes the proposal with this change undone.
    return json{{"snapshotId", snapshot_id},
                {"changeId", change_id},
                {"file", file},
                {"undoneAt", at},
                {"digest", proposal_digest(proposal)}};
}

}  // namespace

// Only reads. The order of the tests decides which error code is answered when several apply: the
// change's own record first, then the audit and folder, then the path, and the file's content
// last.
VisibilityResult<std::string> undo_check(const std::optional<fs::path>& site, const json& proposal, const json& change,
                                         bool still_current) {
    // A missing or wrongly typed member fails these comparisons instead of throwing. A second undo
    // also stops here, because the state is then "undone".
    if (proposal.value("git", json()) == json(true) || applied_of(change).value("kind", json()) != json("write") ||
        change.value("state", json()) != json("accepted"))
        return std::unexpected(visibility_error(
            "undo_unavailable", "Only a change written into a folder that isn\u2019t a git repository can be undone."));
    if (!still_current || !site)
        return std::unexpected(visibility_error("undo_expired",
                                                "A newer audit came since, or the site folder changed, so this change "
                                                "can\u2019t be undone here any more."));
    std::string file = text_member_of(change, "file");
    if (check_relative_path(file))
        return std::unexpected(visibility_error("refused", "The change\u2019s path isn\u2019t inside the site folder."));
    VisibilityError edited = edited_since_apply(file);
    // A link on the way, a folder that can't be opened, and a missing or unreadable file are all
    // answered as an outside edit, since none of them shows that apply's bytes are still there.
    auto walk = check_no_links_along(*site, file);
    if (!walk || !*walk) return std::unexpected(edited);
    auto folder = SiteFolder::open(*site);
    if (!folder) return std::unexpected(edited);
    auto bytes = folder->read(file);
    if (!bytes || !*bytes || sha256_hex(**bytes) != text_member_of(applied_of(change), "sha256"))
        return std::unexpected(edited);
    return std::move(**bytes);
}

// Answers nothing and returns quietly whenever the journal and the record don't settle the matter.
// It doesn't remove the journal itself.
void settle_undo(const fs::path& data_dir, std::string_view project_id, const ApplyJournal& journal) {
    // undo_locked writes exactly one target and a change id; front() below relies on there being a
    // target.
    if (journal.targets.size() != 1 || !journal.change_id) return;
    auto dir = sessions::visibility_dir(data_dir, project_id);
    auto site = SiteFolder::open(journal.site_folder);
    const std::string& file = journal.targets.front().file;
    if (!dir || !site || check_relative_path(file)) return;
    // Done before the proposal is looked at, so a leftover temporary goes even when a later test
    // returns early.
    site->remove_temporaries(file);
    auto proposal = sessions::load_stored_proposal(data_dir, project_id, journal.snapshot_id);
    const json* found = proposal ? find_change(*proposal, *journal.change_id) : nullptr;
    // If the record names another file than the journal, neither is touched.
    if (!found || text_member_of(*found, "file") != file) return;
    json change = *found;
    if (change.value("state", json()) == json("undone")) {
        remove_kept_original(*dir, change);  // the kill came between the save and this
        return;
    }
    if (change.value("state", json()) != json("accepted")) return;
    // Without a readable answer it can't be told whether the restore happened, so the change stays
    // as it is.
    auto now = site->read(file);
    if (!now) return;
    const std::string& undo_wrote = journal.targets.front().sha256;
    // An empty hash stands for a created file, restored when nothing is at the path. Otherwise the
    // file must have the original's hash: a kill right after the journal leaves apply's bytes,
    // which don't match, so the change stays "accepted"; a kill after the rename matches and is
    // marked undone.
    bool restored = undo_wrote.empty() ? !*now : *now && sha256_hex(**now) == undo_wrote;
    if (!restored) return;
    if (mark_undone(data_dir, project_id, *proposal, *journal.change_id, journal.at)) {
        remove_kept_original(*dir, change);
        return;
    }
    // Not recorded: what apply wrote goes back, so folder and record agree.
    if (auto written = read_stored_copy(data_dir, project_id, journal.snapshot_id, change))
        (void)site->write_replacing(file, *written);
}

VisibilityResult<json> visibility_undo(const sessions::SessionRuntime& rt, std::string_view project_id,
                                       std::string_view snapshot_id, std::string_view change_id) {
    // Held until the return, so it also covers the notification, which is sent only after a
    // successful undo.
    std::lock_guard lock(visibility_lock());
    auto answer = undo_locked(rt, project_id, snapshot_id, change_id);
    if (answer) sessions::notify_visibility_changed(rt, project_id);
    return answer;
}

}  // namespace pellora::visibility
