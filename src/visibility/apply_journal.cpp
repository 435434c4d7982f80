/*
 * Saves what an apply or undo is about to change and, when one was cut short, settles what it left
 * behind. The journal goes out as apply.json and comes back through parse_journal. Settling
 * compares it with the stored proposal: a recorded apply keeps its result, an unrecorded one is
 * rolled back, and an undo goes to settle_undo. The journal is removed last, so a settling that is
 * itself cut short can run again.
 */
#include "visibility/apply_journal.hpp"

#include <csignal>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/runtime/visibility_views.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/branch_commit.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility/site_writes.hpp"
#include "visibility/undo.hpp"
#include "visibility/visibility_lock.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

// None is stored as null and read back as none by text_or_none, so it stays distinct from an empty
// string. For a target's original, none means the apply created the file.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::optional<std::string> text_or_none(const json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

std::optional<ApplyJournal> parse_journal(const json& value) {
    if (!value.is_object()) return std::nullopt;
    ApplyJournal journal;
    journal.snapshot_id = text_or_none(value, "snapshotId").value_or("");
    journal.at = value.value("at", std::uint64_t{0});
    journal.site_folder = text_or_none(value, "siteFolder").value_or("");
    journal.kind = text_or_none(value, "kind").value_or("");
    journal.branch = text_or_none(value, "branch");
    journal.commit = text_or_none(value, "commit");
    journal.declines = value.value("declines", false);
    journal.declined_before = text_or_none(value, "declinedBefore");
    journal.change_id = text_or_none(value, "changeId");
    if (auto targets = value.find("targets"); targets != value.end() && targets->is_array())
        for (const auto& item : *targets) {
            if (!item.is_object()) continue;
            JournalTarget target;
            target.file = text_or_none(item, "file").value_or("");
            target.original = text_or_none(item, "original");
            target.sha256 = text_or_none(item, "sha256").value_or("");
            if (auto folders = item.find("folders"); folders != item.end() && folders->is_array())
                for (const auto& folder : *folders)
                    if (folder.is_string()) target.folders.push_back(folder.get<std::string>());
            journal.targets.push_back(std::move(target));
        }
    return journal;
}

// The time identifies the apply: a record with the same `at` in the proposal's applied list means
// its decisions were saved. A record without `at` compares as null and matches no time.
bool apply_recorded(const json& proposal, std::uint64_t at) {
    auto applied = proposal.find("applied");
    if (applied == proposal.end() || !applied->is_array()) return false;
    for (const auto& record : *applied)
        if (record.is_object() && record.value("at", json()) == at) return true;
    return false;
}

// Works from the last target to the first, so a folder made for an early target is tried after
// later files inside it have gone. If the site folder can't be opened, nothing is changed.
void take_back_writes(const fs::path& visibility_dir, const ApplyJournal& journal) {
    auto site = SiteFolder::open(journal.site_folder);
    if (!site) return;
    for (auto target = journal.targets.rbegin(); target != journal.targets.rend(); ++target) {
        // The path was read from disk, so it is checked before use; a refused one skips the whole
        // target, its folders included.
        if (check_relative_path(target->file)) continue;
        // A kill inside a write leaves its temporary beside the file, in
        // the person's folder.
        site->remove_temporaries(target->file);
        auto now = site->read(target->file);
        // The hash tells whether the file still holds what the apply wrote. If the person has
        // edited it since, the hash differs and their version stays. If the kill came before this
        // write, the old content normally doesn't match either and is left alone.
        if (now && *now && sha256_hex(**now) == target->sha256) {
            if (target->original) {
                if (!check_relative_path(*target->original))
                    if (auto original = core::read_file_bytes(visibility_dir / *target->original, core::Links::Refuse))
                        (void)site->write_replacing(target->file, *original);
            } else {
                (void)site->remove_file(target->file);
            }
        }
        // Folders are listed outermost first, so they are removed in reverse: with blog and
        // blog/new, blog/new has to go before blog can be empty.
        for (auto folder = target->folders.rbegin(); folder != target->folders.rend(); ++folder)
            site->remove_empty_folder(*folder);
    }
}

}  // namespace

void restore_declined(const fs::path& visibility_dir, const std::optional<std::string>& before) {
    if (before) {
        (void)core::write_file_atomic(visibility_dir / "declined.json", *before);
        return;
    }
    std::error_code ignored;
    fs::remove(visibility_dir / "declined.json", ignored);
}

std::expected<void, std::string> write_apply_journal(const fs::path& visibility_dir, const ApplyJournal& journal) {
    json targets = json::array();
    for (const auto& target : journal.targets)
        targets.push_back(json{{"file", target.file},
                               {"original", optional_text(target.original)},
                               {"folders", target.folders},
                               {"sha256", target.sha256}});
    json value{{"v", 1},
               {"snapshotId", journal.snapshot_id},
               {"at", journal.at},
               {"siteFolder", journal.site_folder},
               {"kind", journal.kind},
               {"targets", std::move(targets)},
               {"branch", optional_text(journal.branch)},
               {"commit", optional_text(journal.commit)},
               {"declines", journal.declines},
               {"declinedBefore", optional_text(journal.declined_before)}};
    if (journal.change_id) value["changeId"] = *journal.change_id;
    // Bytes that aren't valid UTF-8 are replaced while dumping, because the library's strict mode
    // would throw instead of giving an error to return.
    if (auto written = core::write_file_atomic(visibility_dir / "apply.json",
                                               value.dump(2, ' ', false, json::error_handler_t::replace));
        !written)
        return std::unexpected(written.error().message());
    return {};
}

void remove_apply_journal(const fs::path& visibility_dir) {
    std::error_code ignored;
    fs::remove(visibility_dir / "apply.json", ignored);
}

bool settle_apply_journal(const fs::path& data_dir, std::string_view project_id) {
    auto dir = sessions::visibility_dir(data_dir, project_id);
    if (!dir) return false;
    auto value = sessions::read_json_file_opt(*dir / "apply.json");
    // An absent journal is told apart from an unreadable one. The first leaves nothing to settle
    // and answers false; the second goes on to the removal at the end.
    if (value && !*value) return false;
    if (value) {
        auto journal = parse_journal(**value);
        if (journal && journal->kind == "undo") {
            settle_undo(data_dir, project_id, *journal);
            remove_apply_journal(*dir);
            return true;
        }
        auto proposal = journal ? sessions::load_stored_proposal(data_dir, project_id, journal->snapshot_id) : std::nullopt;
        // If the kill came after the proposal was saved, the apply counts as done and just its
        // journal goes. A proposal that can't be loaded counts as unrecorded, so the apply is
        // taken back.
        if (journal && !(proposal && apply_recorded(*proposal, journal->at))) {
            if (journal->kind == "commit" && journal->branch && journal->commit)
                delete_branch_ref(journal->site_folder, *journal->branch, *journal->commit);
            else if (journal->kind == "write")
                take_back_writes(*dir, *journal);
            if (journal->declines) restore_declined(*dir, journal->declined_before);
        }
    }
    // A journal that can't be read can't be acted on; it is dropped so the
    // next apply isn't blocked by it.
    remove_apply_journal(*dir);
    return true;
}

void settle_apply_journals(const sessions::SessionRuntime& rt) {
    std::error_code ec;
    for (fs::directory_iterator it(rt.data_dir / "projects", ec), end; !ec && it != end; it.increment(ec)) {
        std::string project_id = it->path().filename().string();
        auto dir = sessions::visibility_dir(rt.data_dir, project_id);
        std::error_code missing;
        // A quick look without the lock passes over projects that have no journal. The journal may
        // vanish before the lock is taken, so the answer from settle_apply_journal decides whether
        // to send the notice. The separate error code keeps a failed look from ending the loop.
        if (!dir || !fs::exists(*dir / "apply.json", missing)) continue;
        bool settled;
        {
            std::lock_guard lock(visibility_lock());
            settled = settle_apply_journal(rt.data_dir, project_id);
        }
        if (settled) sessions::notify_visibility_changed(rt, project_id);
    }
}

namespace {
std::function<void(std::string_view)>& step_watcher() {
    static std::function<void(std::string_view)> watcher;
    return watcher;
}
}  // namespace

void watch_steps(std::function<void(std::string_view)> watcher) { step_watcher() = std::move(watcher); }

void crash_point([[maybe_unused]] std::string_view step) {
#ifndef PELLORA_RELEASE_BUILD
    if (step_watcher()) step_watcher()(step);
    const char* at = std::getenv("PELLORA_VISIBILITY_CRASH_AT");
    // SIGKILL can't be caught, so no destructor or exit handler tidies up and the disk is left as
    // a real kill would leave it.
    if (at && step == at) std::raise(SIGKILL);
#endif
}

}  // namespace pellora::visibility
