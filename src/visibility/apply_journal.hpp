#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "visibility/visibility_error.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// What an apply is about to write, kept in visibility/apply.json from just
// before its first write to the site folder or the repository until its
// decisions are saved, so that an apply cut short (a crash, a kill) can be
// taken back at the next start or before the next apply or undo. An undo
// keeps its one target there the same way (kind "undo").
struct JournalTarget {
    std::string file;
    std::optional<std::string> original;  // the kept original's name; none for a created file
    std::vector<std::string> folders;     // folders the write makes, outermost first
    std::string sha256;                   // of what is written
};

struct ApplyJournal {
    std::string snapshot_id;
    std::uint64_t at = 0;
    std::string site_folder;
    std::string kind;  // "write", "commit" or "undo"
    std::vector<JournalTarget> targets;
    std::optional<std::string> branch;
    std::optional<std::string> commit;
    // declined.json as it was before this apply added to it (none: absent),
    // when the apply declines anything.
    bool declines = false;
    std::optional<std::string> declined_before;
    std::optional<std::string> change_id;  // the change an undo takes back
};

[[nodiscard]] std::expected<void, std::string> write_apply_journal(const std::filesystem::path& visibility_dir,
                                                                   const ApplyJournal& journal);
void remove_apply_journal(const std::filesystem::path& visibility_dir);

// Puts declined.json back as it was (none: removed); failures ignored.
void restore_declined(const std::filesystem::path& visibility_dir, const std::optional<std::string>& before);

// Takes back an unrecorded apply's writes (targets still holding what it
// wrote get their original back, created files go, then the folders it made
// when empty; its branch is deleted), finishes an undo cut short (see
// settle_undo) and removes the journal. Answers whether a journal was
// there. Call under visibility_lock.
bool settle_apply_journal(const std::filesystem::path& data_dir, std::string_view project_id);

// At start-up, off the main thread: every project's leftover journal,
// each under visibility_lock, with the change notice after it.
void settle_apply_journals(const sessions::SessionRuntime& rt);

// Test builds only: PELLORA_VISIBILITY_CRASH_AT naming this step kills the
// process on the spot, so tests can cut an apply short at each boundary;
// a step watcher (below) sees the step first.
void crash_point(std::string_view step);

// Test builds only (release builds never call it): called with each step's
// name as crash_point passes it, so a test can change the site folder at
// that moment. An empty function stops watching.
void watch_steps(std::function<void(std::string_view)> watcher);

}  // namespace pellora::visibility
