/*
 * Turns an ask's live record into the JSON the interface reads, and finds that record for a
 * project. The lookup keeps the registry lock while the JSON is built under the record's progress
 * lock, so code that holds a progress lock must not then wait for the registry lock.
 */
#include "sessions/runtime/running_asks.hpp"

#include "sessions/session_runtime.hpp"

using nlohmann::json;

namespace pellora::sessions {

json ask_progress_json(const AskRecord& record) {
    std::lock_guard lock(record.progress_lock);
    json assistants = json::array();
    // An assistant's total is the question count; the ask's own total below is a separate number
    // from the record.
    for (const auto& assistant : record.progress.assistants)
        assistants.push_back({{"done", assistant.done}, {"id", assistant.id}, {"total", record.question_count}});
    return json{{"askId", record.ask_id},           {"assistants", std::move(assistants)},
                {"done", record.progress.done},     {"projectId", record.project_id},
                {"sessionId", record.session_id},   {"startedAt", record.started_at},
                {"state", record.progress.state},   {"total", record.total}};
}

json running_ask_progress(const SessionRuntime& rt, std::string_view project_id) {
    std::lock_guard lock(rt.running_asks.lock);
    auto registered = rt.running_asks.by_project.find(std::string(project_id));
    if (registered == rt.running_asks.by_project.end()) return nullptr;
    for (const auto& record : rt.running_asks.records)
        if (record->ask_id == registered->second) return ask_progress_json(*record);
    // A registered ask id that no record carries reads the same as having no ask.
    return nullptr;
}

}  // namespace pellora::sessions
