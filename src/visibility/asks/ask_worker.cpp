/*
 * Carries one ask from the agent run to its published end on its own thread. The agent's lines
 * pass through a follower that collects cells and reports for the answers and moves the shared
 * progress along. When the run is over the worker decides between interrupted, failed and done,
 * writes the answers if there is something to keep, and then publishes the end and frees the
 * project in one locked step. The locks nest as asks.lock, progress_lock, visibility_lock.
 */
#include "visibility/asks/ask_worker.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/files.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/ask_history.hpp"
#include "visibility/asks/json_fields.hpp"
#include "visibility/visibility_lock.hpp"

using nlohmann::json;
using Failure = pellora::sessions::AskProgressState::Failure;

namespace pellora::visibility {
namespace {

constexpr std::size_t finished_kept = 20;

// True when the session is closing, closed or already destroyed, so it reads as "going away". A
// weak pointer that no longer locks counts as gone.
bool session_going(const std::weak_ptr<sessions::OpenSession>& weak) {
    auto session = weak.lock();
    return !session || session->closing.load() || session->closed.load();
}

void emit_progress(const std::weak_ptr<sessions::SessionRuntime>& weak, const sessions::AskRecord& record) {
    if (auto rt = weak.lock()) rt->emit("visibility://asking", sessions::ask_progress_json(record));
}

// What the job's lines tell: cells, reports and the match version, while the
// record's progress follows them.
struct LineFollower {
    AskWork& work;
    // Set once a line has given a match version; without one the worker does not write answers.
    bool match_seen = false;

    void operator()(const json& line) {
        sessions::AskRecord& record = *work.ask.record;
        const std::string kind = text_member(line, "t");
        if (kind == "cell") {
            json cell = line;
            // The line type is for routing only and is left out of the stored cell.
            cell.erase("t");
            {
                std::lock_guard lock(record.progress_lock);
                // The count stops at question_count, so repeated cells can't push an assistant
                // past its share.
                for (auto& assistant : record.progress.assistants)
                    if (member(cell, "assistantId") == assistant.id && assistant.done < record.question_count)
                        ++assistant.done;
            }
            work.ask.cells.push_back(std::move(cell));
        } else if (kind == "assistant") {
            {
                std::lock_guard lock(record.progress_lock);
                // An assistant's report closes its count, even when fewer cells than questions
                // came in.
                for (auto& assistant : record.progress.assistants)
                    if (member(line, "id") == assistant.id) assistant.done = record.question_count;
            }
            work.ask.reports.push_back(line);
        } else if (kind == "progress") {
            {
                std::lock_guard lock(record.progress_lock);
                // A missing or unusable number counts as 0, and a number above the total is cut:
                // 15 of 12 is stored as 12.
                record.progress.done = std::min(non_negative(member(line, "done")).value_or(0), record.total);
            }
            emit_progress(work.rt, record);
        } else if (kind == "start" || kind == "done") {
            // Both the first and the last line may carry the version; the later one wins.
            if (auto version = non_negative(member(line, "matchVersion"))) {
                work.ask.match_version = *version;
                match_seen = true;
            }
        }
    }
};

// Gives a free ask's slot back: its asks.json entry goes.
void give_back_slot(const std::filesystem::path& data_dir, const sessions::AskRecord& record) {
    std::lock_guard lock(visibility_lock());
    auto folder = sessions::visibility_dir(data_dir, record.project_id);
    if (!folder) return;
    AskTimes history = read_ask_times(data_dir, record.project_id, record.started_at);
    // The session and the start time together identify the entry, which works because
    // visibility_ask stores the same time in both places. If the entry is no longer there, the
    // file is left as it is.
    auto entry = std::ranges::find_if(history.entries, [&](const AskEntry& e) {
        return e.session_id == record.session_id && e.at == record.started_at;
    });
    if (entry == history.entries.end()) return;
    history.entries.erase(entry);
    (void)core::write_file_atomic(*folder / "asks.json", render_asks_file(history.entries));
}

}  // namespace

bool ask_is_free(const std::vector<json>& cells) {
    static const std::set<std::string> no_charge = {"unreachable",   "key_rejected", "signed_out",   "no_credit",
                                                    "limit_reached", "no_provider",  "no_web_search"};
    // One answered cell, or an error of another kind, makes the ask count. With no cells at all
    // the result is true.
    return std::ranges::all_of(cells, [](const json& cell) {
        const std::string state = text_member(cell, "state");
        return state == "skipped" || (state == "error" && no_charge.contains(text_member(member(cell, "error"), "kind")));
    });
}

void prune_finished_asks(sessions::RunningAsks& asks) {
    auto finished = [&](const std::shared_ptr<sessions::AskRecord>& record) {
        return std::ranges::none_of(asks.by_project, [&](const auto& entry) { return entry.second == record->ask_id; });
    };
    std::size_t count = static_cast<std::size_t>(std::ranges::count_if(asks.records, finished));
    // New asks are appended, so walking from the front drops the earliest added first. With 23
    // finished records and 1 running, the first 3 finished ones go and the running one is stepped
    // over.
    for (auto it = asks.records.begin(); it != asks.records.end() && count > finished_kept;) {
        if (finished(*it)) {
            it = asks.records.erase(it);
            --count;
        } else {
            ++it;
        }
    }
}

void ask_worker(AskWork work) {
    sessions::AskRecord& record = *work.ask.record;
    // The follower refers to work, and on_line refers to the follower, so both must outlive the
    // run.
    LineFollower follower{work};
    providers::AgentAsk run;
    run.program = work.program;
    run.job = "ask";
    run.init = work.job;
    if (auto rt = work.rt.lock()) run.credentials = lease_credentials(rt, work.leases);
    const std::weak_ptr<sessions::OpenSession> session = work.ask.session;
    // The weak pointer lets the session close and be destroyed while the agent is still running.
    run.cancelled = [session] { return session_going(session); };
    run.time_limit = work.time_limit;
    run.on_line = [&follower](const json& line) { follower(line); };
    auto outcome = providers::run_agent_ask(run);

    std::string state = "failed";
    std::optional<Failure> failure;
    std::optional<WrittenAnswers> written;
    bool free = false;
    // This is tested before the outcome, so a run cut short by the closing session is reported as
    // interrupted and not as an agent failure.
    if (session_going(session)) {
        state = "interrupted";
        failure = Failure{"interrupted", "The ask stopped when the session closed; nothing was written."};
    } else {
        const bool answered = std::ranges::any_of(work.ask.cells, [](const json& c) { return text_member(c, "state") == "answered"; });
        if (outcome) free = ask_is_free(work.ask.cells);
        bool finish = false;
        // A failed run is still written up if at least one answer came back and the match version
        // is known. Such an ask is never free, and its error travels along in stopped.
        if (!outcome && answered && follower.match_seen) {
            work.ask.stopped = Failure{outcome.error().code,
                                       fmt::format("{} The answers that came back before that are kept.", outcome.error().message)};
            free = false;
            finish = true;
        } else if (!outcome) {
            failure = Failure{outcome.error().code, outcome.error().message};
        } else if (follower.match_seen) {
            finish = true;
        } else {
            failure = Failure{"provider_error", "The pellora agent ended without a result."};
        }
        if (finish) {
            work.ask.free = free;
            auto result = finish_ask(work.ask);
            if (result) {
                written = std::move(*result);
                state = "done";
                // A done ask can therefore carry a failure: the reason why a partly answered run
                // stopped.
                failure = work.ask.stopped;
            } else {
                failure = Failure{"internal", result.error()};
            }
        }
    }

    // The ask leaves the running list in the same step as its end is
    // published: a new ask that reads it as ended must not attach to it.
    auto rt = work.rt.lock();
    {
        // The registry lock is taken only if the runtime still exists; without it the record is
        // still brought to its end.
        std::unique_lock<std::mutex> registry;
        if (rt) registry = std::unique_lock(rt->running_asks.lock);
        {
            std::lock_guard lock(record.progress_lock);
            record.progress.state = state;
            if (written) {
                // The count is set to the total even when a stopped run brought back fewer cells.
                record.progress.done = record.total;
                record.progress.file = written->file;
                record.progress.answered = written->answered;
                record.progress.mentioned = written->mentioned;
            }
            record.progress.failure = failure;
            record.progress.free = free;
            // This takes visibility_lock while the other locks are held, so code holding
            // visibility_lock must not wait for either of them.
            if (free) give_back_slot(work.ask.data_dir, record);
        }
        if (rt) {
            // The id is compared so that the worker removes its own registration and not that of
            // another ask.
            auto registered = rt->running_asks.by_project.find(record.project_id);
            if (registered != rt->running_asks.by_project.end() && registered->second == record.ask_id)
                rt->running_asks.by_project.erase(registered);
            // Pruning counts a record as finished once its id has left by_project, so it has to
            // follow the erase.
            prune_finished_asks(rt->running_asks);
        }
    }
    if (rt) rt->emit("visibility://asking", sessions::ask_progress_json(record));
}

}  // namespace pellora::visibility
