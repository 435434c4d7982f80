/*
 * Reports one ask's progress to the session that started it. The record is found under asks.lock,
 * then its progress is read under progress_lock, never with both held here.
 */
#include "visibility/asks/ask_status.hpp"

#include "sessions/panel/view_files.hpp"
#include "sessions/session_runtime.hpp"

using nlohmann::json;

namespace pellora::visibility {

sessions::ToolResult visibility_ask_status(const sessions::OpenSession& session, const json& body) {
    auto rt = session.runtime.lock();
    if (!rt) return sessions::tool_error("unavailable", "pellora is closing.", 503);
    const json ask = body.is_object() && body.contains("ask") ? body["ask"] : json();
    std::shared_ptr<sessions::AskRecord> record;
    if (ask.is_string()) {
        std::lock_guard lock(rt->running_asks.lock);
        // The session id must match too, so another session's ask gets the same not_found as an
        // unknown id.
        for (const auto& each : rt->running_asks.records)
            if (each->ask_id == ask && each->session_id == session.id) {
                // The copied pointer keeps the record alive if pruning drops it from the list
                // after the lock is released.
                record = each;
                break;
            }
    }
    if (!record) return sessions::tool_error("not_found", "This session has no such ask.", 404);

    json answer = sessions::ask_progress_json(*record);
    auto out = sessions::path_to_json_string(record->out);
    answer["out"] = out ? *out : json(record->out.string());
    std::lock_guard lock(record->progress_lock);
    const auto& progress = record->progress;
    if (progress.file) {
        answer["file"] = progress.file->string();
        answer["answered"] = progress.answered;
        answer["mentioned"] = progress.mentioned;
    }
    // Whether an ask was free is settled when it ends, so a running one leaves the field out.
    if (progress.state != "running") answer["free"] = progress.free;
    if (progress.failure) answer["failure"] = {{"code", progress.failure->code}, {"message", progress.failure->message}};
    return sessions::tool_ok(std::move(answer));
}

}  // namespace pellora::visibility
