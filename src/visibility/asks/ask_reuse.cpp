/*
 * Decides whether an earlier finished ask can answer a new request, so that the assistants aren't
 * asked twice. find_reusable_ask searches the records in memory, then the kept files on disk, for
 * the same session, agent, folder, settings version and site within the day window. A disk match
 * is rebuilt as a record and joins the ones in memory. Before the ask is handed back, its kept
 * file must load, and answers.json is written again if it is no longer in place.
 */
#include "visibility/asks/ask_reuse.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/ask_history.hpp"
#include "visibility/ask_limits.hpp"
#include "visibility/asks/answers_files.hpp"
#include "visibility/asks/json_fields.hpp"
#include "visibility/asks/session_paths.hpp"
#include "visibility/kept_asks.hpp"
#include "visibility/site_writes.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

// An ask exactly day_window_ms old no longer counts. The saturating sum keeps a start time near
// the maximum from wrapping round to a small number.
bool fresh(std::uint64_t started_at, std::uint64_t now) { return now < saturating_add(started_at, day_window_ms); }

std::shared_ptr<sessions::AskRecord> in_memory(sessions::RunningAsks& asks, const std::string& session_id,
                                               const AskIdentity& id, std::uint64_t now) {
    // Walks backwards, so the record added last is considered first.
    for (auto it = asks.records.rbegin(); it != asks.records.rend(); ++it) {
        const auto& r = **it;
        if (r.session_id != session_id || r.agent_id != id.agent_id || !same_path(r.out, id.out) ||
            r.settings_version != id.settings_version || r.site_url != id.site_url || !fresh(r.started_at, now))
            continue;
        // Only the progress needs the lock; the fields above are compared without it. A running
        // record is passed over, but one that ended in another state than "done" is returned, and
        // find_reusable_ask then declines it without looking on disk.
        std::lock_guard lock(r.progress_lock);
        if (r.progress.state != "running") return *it;
    }
    return nullptr;
}

// A finished record from a kept file whose head matched; none when the file
// doesn't hold a whole ask.
std::shared_ptr<sessions::AskRecord> record_from_file(const fs::path& file) {
    auto text = core::read_file_bytes(file, core::Links::Follow, core::max_json_bytes);
    if (!text) return nullptr;
    json ask = core::parse_bounded_json_or_discarded(*text);
    if (!ask.is_object() || !member(ask, "questions").is_array() || !member(ask, "assistants").is_array()) return nullptr;
    // The direct conversions below rely on this loop, since nlohmann throws when a null or a
    // number is converted to text. `userId` isn't required and is read through text_member
    // instead.
    for (const char* key : {"out", "askId", "projectId", "sessionId", "agentId", "siteUrl"})
        if (!member(ask, key).is_string()) return nullptr;
    auto started_at = non_negative(member(ask, "startedAt"));
    auto settings_version = non_negative(member(ask, "settingsVersion"));
    if (!started_at || !settings_version) return nullptr;

    auto record = std::make_shared<sessions::AskRecord>();
    record->ask_id = ask["askId"];
    record->project_id = ask["projectId"];
    record->session_id = ask["sessionId"];
    record->agent_id = ask["agentId"];
    record->user_id = text_member(ask, "userId");
    record->out = ask["out"].get<std::string>();
    record->site_url = ask["siteUrl"];
    record->started_at = *started_at;
    record->settings_version = *settings_version;
    const json& cells = member(ask, "cells");
    record->total = cells.is_array() ? cells.size() : 0;
    record->question_count = ask["questions"].size();
    // Filled without taking progress_lock, because no other thread can hold this new record yet.
    // `free` isn't set, as on_disk has already passed over heads marked free.
    auto& progress = record->progress;
    progress.state = "done";
    progress.done = record->total;
    progress.file = record->out / "answers.json";
    // Skipped assistants are left out; one without a usable `asked` number is listed with 0.
    for (const auto& entry : ask["assistants"])
        if (text_member(entry, "state") != "skipped" && member(entry, "id").is_string())
            progress.assistants.push_back({entry["id"], non_negative(member(entry, "asked")).value_or(0)});
    AnswerCounts counts = count_answers(ask);
    progress.answered = counts.answered;
    progress.mentioned = counts.mentioned;
    return record;
}

std::shared_ptr<sessions::AskRecord> on_disk(const fs::path& data_dir, const std::string& session_id,
                                             const AskIdentity& id, std::uint64_t now) {
    auto folder = kept_asks_folder(data_dir, id.project_id);
    if (!folder) return nullptr;
    auto kept = list_kept_asks(*folder);
    // Sorted upwards and walked backwards, so the greatest entry is tried first. Only a file whose
    // head matches is then read as a whole ask.
    std::ranges::sort(kept);
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        auto head = read_stored_head(it->second);
        if (!head) continue;
        bool same = head->project_id == id.project_id && head->session_id == session_id &&
                    head->agent_id == id.agent_id && head->out && same_path(*head->out, id.out) &&
                    head->settings_version == id.settings_version && head->site_url == id.site_url &&
                    head->started_at && fresh(*head->started_at, now) && !head->free;
        // The first match decides: if that file doesn't hold a whole ask, the result is none and
        // no further file is tried.
        if (same) return record_from_file(it->second);
    }
    return nullptr;
}

// Whether answers.json already is this ask's copy: a regular file (no link)
// of at most 32 MiB holding JSON with its ask id.
bool copy_in_place(const fs::path& file, std::string_view ask_id) {
    struct stat info {};
    // lstat describes a link itself, so a link fails the regular file test. The size is checked
    // before reading, and Links::Refuse covers a link that appears between the two calls.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > json_input_cap)
        return false;
    auto text = core::read_file_bytes(file, core::Links::Refuse, core::max_json_bytes);
    if (!text) return false;
    json copy = core::parse_bounded_json_or_discarded(*text);
    // Only the ask id is compared, not the rest of the contents.
    return !copy.is_discarded() && member(copy, "askId") == ask_id;
}

}  // namespace

// `replayed` is left out of the data when false, so its presence alone marks a replay.
sessions::ToolResult attached_answer(const sessions::AskRecord& record, std::string message, bool replayed) {
    auto out = sessions::path_to_json_string(record.out);
    if (!out) return sessions::tool_error("internal", out.error(), 500);
    json data = {{"askId", record.ask_id}, {"total", record.total}, {"out", *out}, {"attached", true},
                 {"message", std::move(message)}};
    if (replayed) data["replayed"] = true;
    return sessions::tool_ok(std::move(data));
}

// None means the caller has nothing to reuse; a tool error means a reusable ask was found but its
// copy couldn't be put back. Only the progress is locked here, so the caller must keep other
// threads off asks.records during the call.
std::optional<sessions::ToolResult> find_reusable_ask(sessions::RunningAsks& asks, const fs::path& data_dir,
                                                      const sessions::OpenSession& session, const AskIdentity& id,
                                                      std::uint64_t now) {
    auto candidate = in_memory(asks, session.id, id, now);
    if (!candidate) {
        candidate = on_disk(data_dir, session.id, id, now);
        if (!candidate) return std::nullopt;
        // Added before the checks below, so the record stays in memory even if they end in none;
        // the next lookup then needn't search the disk.
        asks.records.push_back(candidate);
    }
    {
        // The lock is released at the end of this block, before any file work starts.
        std::lock_guard lock(candidate->progress_lock);
        if (candidate->progress.state != "done" || candidate->progress.free) return std::nullopt;
    }
    // A record in memory isn't enough, because its kept file may have been pruned since; without
    // it there is nothing to restore the copy from.
    auto kept = load_kept_ask(data_dir, id.project_id, candidate->ask_id);
    if (!kept) return std::nullopt;

    fs::path file = id.out / "answers.json";
    if (!copy_in_place(file, candidate->ask_id)) {
        auto put_back_failed = [&](const std::string& cause) {
            return sessions::tool_error("internal", fmt::format("Couldn\u2019t put back {}: {}", file.string(), cause), 500);
        };
        // The folder comes first, since it may have been removed together with the copy.
        if (auto made = make_folder_beneath(session.folder, id.out); !made) return put_back_failed(made.error());
        if (auto written = write_answers_copy(session.folder, file, *kept); !written)
            return put_back_failed(written.error());
    }
    return attached_answer(*candidate,
                           fmt::format("This conversation already asked into this folder at {}; that ask is the "
                                       "answer, and nothing is asked again. To ask again, use another --out folder.",
                                       utc_minute_text(candidate->started_at)),
                           true);
}

}  // namespace pellora::visibility
