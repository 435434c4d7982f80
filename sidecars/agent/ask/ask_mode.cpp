/*
 * Runs one ask job: reads it from standard input, puts the questions to each target on a thread of
 * its own and writes the results to standard output. run_ask_mode checks the job, sends the start
 * line and joins the threads before the closing line. ask_target goes through the questions of one
 * target in order, and its cells go out through AskRun::settle, whose lock guards the shared
 * counters. After a stop the run closes with a fatal line in place of the done line.
 */
#include "ask/ask_mode.hpp"

#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ask/engine_call.hpp"
#include "core/clock.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// Uses gmtime_r because several target threads call this at once, and gmtime may answer from a
// shared buffer.
std::string iso_now() {
    std::uint64_t ms = core::now_millis();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                       utc.tm_min, utc.tm_sec, ms % 1000);
}

// What all targets share while they run side by side.
struct AskRun {
    // The three references belong to run_ask_mode, which joins the threads before they go out of
    // scope.
    const AskJobSetup& job;
    JobChannel& channel;
    EngineCaller& caller;
    std::uint64_t total = 0;
    std::mutex lock;
    // Changed under the lock while targets run; run_ask_mode reads them without it after the join.
    std::uint64_t done = 0, answered = 0, mentioned = 0;

    // A settled cell and the progress it makes, in that order on the line.
    void settle(json cell) {
        // Held over both sends, so no cell of another target comes between a cell and its
        // progress, and done rises by one from line to line.
        std::lock_guard guard(lock);
        if (cell["state"] == "answered") {
            ++answered;
            if (cell["mentioned"] == true) ++mentioned;
        }
        channel.send(cell);
        channel.send({{"t", "progress"}, {"done", ++done}, {"total", total}});
    }
};

// The flags start as false, which is what failed and skipped cells keep; an answered cell
// overwrites them.
json cell_head(const AskTarget& target, const AskQuestion& question, const char* state, const std::string& mode) {
    return {{"t", "cell"},        {"assistantId", target.assistant_id}, {"questionId", question.id}, {"state", state},
            {"askedAt", iso_now()}, {"model", target.model},              {"mode", mode},              {"searched", false},
            {"named", false},     {"mentioned", false}};
}

json failed_cell(const AskTarget& target, const AskQuestion& question, const char* state, const std::string& mode,
                 const CallFailure& failure) {
    json cell = cell_head(target, question, state, mode);
    cell["error"] = {{"kind", failure.kind}, {"message", failure.message}};
    return cell;
}

void ask_target(AskRun& run, const AskTarget& target) {
    const auto& questions = run.job.questions;
    const std::string mode = target.web ? "web" : "knowledge";
    json report = {{"t", "assistant"}, {"id", target.assistant_id}, {"model", target.model}, {"mode", mode}, {"searched", false}};
    // Settles a cell for each question although none was asked, so that the progress still reaches
    // the total.
    auto skip_all = [&](const CallFailure& failure) {
        for (const auto& question : questions) run.settle(failed_cell(target, question, "skipped", mode, failure));
        report["state"] = "skipped";
        report["reason"] = failure.kind;
        report["asked"] = 0;
        run.channel.send(report);
    };

    auto endpoint = resolve_endpoint(run.job, target.provider);
    if (!endpoint) return skip_all({"no_provider", "pellora doesn’t know how to reach " + target.provider + "."});
    const FormChoice form = search_form(*endpoint);
    // Tested before the credential is fetched, which would be of no use here. A target that
    // answers from knowledge goes on even when the service can't search.
    if (target.web && !form.can_search) return skip_all({"no_web_search", "This service can’t search the web for an answer."});
    auto credential = run.caller.credential(target.provider);
    if (!credential) {
        // A cancelled target sends neither cells nor a report; the fatal line of run_ask_mode
        // stands for it.
        if (credential.error().kind == "cancelled") return;
        return skip_all(credential.error());
    }

    std::uint64_t asked = 0, answered = 0;
    bool searched = false;
    std::optional<CallFailure> ended;
    for (const auto& question : questions) {
        if (run.channel.stopped().load()) return;
        // After an error that ends the assistant, the questions left are settled as skipped with
        // that same failure and aren't sent.
        if (ended) {
            run.settle(failed_cell(target, question, "skipped", mode, *ended));
            continue;
        }
        auto answer = run.caller.ask(target, *endpoint, form, *credential, question.text, target.web, question.id);
        if (!answer) {
            if (answer.error().kind == "cancelled") return;
            ++asked;
            run.settle(failed_cell(target, question, "error", mode, answer.error()));
            if (ends_the_assistant(answer.error().kind)) ended = answer.error();
            continue;
        }
        ++asked;
        ++answered;
        searched = searched || answer->searched;
        json cell = cell_head(target, question, "answered", mode);
        cell["searched"] = answer->searched;
        // Replaces the false "named" and "mentioned" of the head and adds the position, sources
        // and text; "searched" isn't among these fields, so the value set above stays.
        cell.update(read_answer(answer->text, answer->sources, run.job.subject));
        run.settle(std::move(cell));
    }
    report["searched"] = searched;
    if (ended) {
        // Here asked means answered: if the third of five questions ends the assistant after two
        // answers, the report says "limited" with 2. If the first one does, it says "skipped" with
        // 0. Without such an end, failed questions count as asked too.
        report["state"] = answered > 0 ? "limited" : "skipped";
        report["reason"] = ended->kind;
        report["asked"] = answered;
    } else {
        report["state"] = "asked";
        report["asked"] = asked;
    }
    run.channel.send(report);
}

}  // namespace

int run_ask_mode() {
    JobChannel channel(0, 1);
    auto init = channel.read_init("init_ask");
    if (!init) {
        channel.send(fatal_line("bad_job", "The first line wasn’t an ask job."));
        return 1;
    }
    // Starts once the job line has been taken, so the two reads don't compete for it.
    channel.start_reading();
    const AskJobSetup job = parse_ask_job(*init);
    if (job.targets.empty() || job.questions.empty()) {
        channel.send(fatal_line("bad_job", "The ask job names no assistant or no question."));
        return 1;
    }
    EngineCaller caller(channel, job.request_timeout);
    AskRun run{job, channel, caller};
    // Set before the threads start, as settle sends it with each progress line: two targets and
    // five questions give 10.
    run.total = job.targets.size() * job.questions.size();
    json ids = json::array();
    for (const auto& target : job.targets) ids.push_back(target.assistant_id);
    // Sent before any thread exists, so it precedes the first cell.
    channel.send({{"t", "start"}, {"matchVersion", match_version}, {"total", run.total}, {"assistants", ids},
                  {"questions", job.questions.size()}});

    std::vector<std::thread> workers;
    // The captured target is an element of job.targets, which doesn't change and outlives the
    // threads, so the reference stays valid after the loop moves on.
    for (const auto& target : job.targets) workers.emplace_back([&run, &target] { ask_target(run, target); });
    for (auto& worker : workers) worker.join();

    // Tested after the join, so no cell can follow the closing line. A stop that arrives after the
    // last cell still ends the run as cancelled.
    if (channel.stopped().load()) {
        channel.send(fatal_line("cancelled", "Stopped."));
        return 1;
    }
    channel.send({{"t", "done"}, {"matchVersion", match_version}, {"answered", run.answered}, {"mentioned", run.mentioned},
                  {"total", run.total}});
    return 0;
}

}  // namespace pellora::agent
