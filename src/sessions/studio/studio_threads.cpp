/*
 * Follows a started preview from its first output line to the end of its run. The output reader
 * turns the tool's JSON lines into Running or Failed, the error reader keeps the latest lines for
 * a failure message, and a timer fails a preview that is still starting after its limit. The
 * waiter sees the tool end, settles the state if it is still live, clears up the rest of the run
 * and then releases whoever waits in end_studio_run. The threads are detached and share the
 * process and the error tail through shared pointers.
 */
#include "sessions/studio/studio_threads.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "core/bounded_json.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "providers/line_reader.hpp"
#include "platform/processes/isolated_run.hpp"
#include "platform/processes/run_records.hpp"
#include "sessions/terminals/agent_family.hpp"

namespace pellora::sessions::studio {
namespace {

using namespace std::chrono_literals;
constexpr auto start_time_limit = 30s;
constexpr std::size_t kept_error_lines = 20;

std::string_view trimmed(std::string_view text) {
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// "http://127.0.0.1:<port up to 65535>/…"; the port is not compared with ours.
bool is_local_studio_url(std::string_view url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix)) return false;
    url.remove_prefix(prefix.size());
    std::size_t digits = 0;
    unsigned long port = 0;
    while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9') {
        port = port * 10 + static_cast<unsigned long>(url[digits] - '0');
        // Checked after each digit, so a long number can't overflow: "65536" reaches 6553, then
        // 65536, and is refused.
        if (port > 65535) return false;
        ++digits;
    }
    return digits > 0 && digits < url.size() && url[digits] == '/';
}

// The last lines of the tool's error output, and whether its reader has ended.
struct ErrorTail {
    std::mutex lock;
    std::condition_variable ended_cv;
    std::deque<std::string> lines;
    bool ended = false;
};

void read_errors(int fd, std::shared_ptr<ErrorTail> tail) {
    providers::LineReader reader(fd);
    for (;;) {
        auto line = reader.read_trimmed_line();
        // An empty outer result and an empty inner one both end the reading; a blank line does
        // neither and is kept.
        if (!line || !*line) break;
        std::lock_guard lock(tail->lock);
        // Dropping the oldest line first keeps the tail at 20 lines, however much the tool writes.
        if (tail->lines.size() == kept_error_lines) tail->lines.pop_front();
        tail->lines.push_back(std::move(**line));
    }
    ::close(fd);
    {
        std::lock_guard lock(tail->lock);
        tail->ended = true;
    }
    tail->ended_cv.notify_all();
}

void read_output(int fd, std::shared_ptr<StudioProcess> process) {
    providers::LineReader reader(fd);
    for (;;) {
        auto line = reader.read_trimmed_line();
        if (!line || !*line) break;
        // Lines are still read after the start is decided, because a tool writing to a pipe nobody
        // empties would block once it is full.
        if (process->current().kind != StudioState::Kind::Starting) continue;
        LineVerdict verdict = judge_studio_line(**line);
        if (!verdict.counts) continue;
        if (!verdict.ok) {
            // Blocks this reader until the waiter reports the end or the bounded wait runs out;
            // then reading goes on until the pipe closes.
            fail_studio(*process, std::move(verdict.text));
            continue;
        }
        StudioState running{StudioState::Kind::Running};
        running.url = std::move(verdict.text);
        // The result can be ignored: if a stop or the timer changed the state since the check
        // above, the change is refused and that state stays.
        set_studio_state(*process, std::move(running));
    }
    ::close(fd);
}

// What the tool's process ended with: its status, or nothing once it was
// killed with its run before its end could be told.
std::optional<int> wait_for_tool(StudioProcess& process) {
    using Clock = std::chrono::steady_clock;
    platform::IsolatedRun& run = *process.run;
    for (;;) {
        if (auto status = run.first_status()) return status;
        // The init ends the run once the grace after a stop is over; kept
        // from it (stopped, traced), the run is ended here.
        auto asked = process.end_asked_at();
        if (run.first_ended_untold() || (asked && Clock::now() >= *asked + studio_grace + platform::init_margin)) {
            report_held(process.about, run.end_now());
            return run.first_status();
        }
        // Waits in short steps so that an end asked for meanwhile is noticed and its deadline
        // checked.
        run.wait_first(100ms);
    }
}

void wait_for_end(std::shared_ptr<StudioProcess> process, std::shared_ptr<ErrorTail> tail) {
    const std::optional<int> status = wait_for_tool(*process);
    process->exited.store(true);
    const bool normal = status && WIFEXITED(*status);
    // A tool ended by a signal, or whose status is unknown, has no code, which becomes null in the
    // JSON.
    const std::optional<int> code = normal ? std::optional<int>(WEXITSTATUS(*status)) : std::nullopt;

    std::optional<std::string> last_error;
    {
        std::unique_lock lock(tail->lock);
        // The tool's last words may still be in the pipe when it ends. The wait is bounded because
        // a process it left behind can hold the error output open.
        tail->ended_cv.wait_for(lock, 500ms, [&] { return tail->ended; });
        // Searched from the newest line back, so trailing blank lines don't hide the message.
        for (auto it = tail->lines.rbegin(); it != tail->lines.rend(); ++it)
            if (!trimmed(*it).empty()) {
                last_error = *it;
                break;
            }
    }
    {
        // Decided under the state lock: a stop or an output line may change it meanwhile.
        std::lock_guard lock(process->state_lock);
        if (process->state.is_live()) {
            StudioState next;
            // A requested stop wins over the other outcomes. Otherwise a tool that exits with 1
            // gives Exited with code 1 if it was running, and Failed with its last error line if
            // it was still starting.
            if (process->stop_requested.load()) {
                next.kind = StudioState::Kind::Closed;
            } else if (process->state.kind == StudioState::Kind::Running) {
                next.kind = StudioState::Kind::Exited;
                next.code = code;
                next.at = core::now_millis();
            } else {
                next.kind = StudioState::Kind::Failed;
                next.error = last_error ? *last_error
                                        : "Reelcraft stopped before Studio was ready (exit code " +
                                              (code ? std::to_string(*code) : std::string("none")) + ").";
            }
            process->state = std::move(next);
            if (process->on_change) process->on_change(process->pid, process->state);
        }
    }
    // What the tool left, however it left its session or parent, ends with
    // it: its init gives it what is left of the grace, then it is ended here.
    const auto asked = process->end_asked_at();
    // With an end asked for 1 second ago, 2000 ms are left. After 4 seconds the result is -1000
    // ms, which the max below turns into 0. With no request, the full grace applies.
    const auto left = asked ? std::chrono::duration_cast<std::chrono::milliseconds>(*asked + studio_grace -
                                                                                     std::chrono::steady_clock::now())
                            : studio_grace;
    report_held(process->about, process->run->finish(std::max(left, 0ms)));
    // The record goes before run_ended, so a caller woken by it finds the run's record already
    // released.
    process->record.reset();
    process->run_ended();
}

}  // namespace

// Lines that aren't JSON objects with a schemaVersion don't count, so ordinary log output neither
// starts nor fails a preview. Among those that count, success needs ok to be true and a local
// studioUrl; a missing ok is a failure too.
LineVerdict judge_studio_line(std::string_view line) {
    auto value = core::parse_bounded_json_or_discarded(trimmed(line));
    if (value.is_discarded() || !value.is_object() || !value.contains("schemaVersion")) return {};
    auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) {
        auto result = value.find("result");
        if (result != value.end() && result->is_object()) {
            auto url = result->find("studioUrl");
            if (url != result->end() && url->is_string() && is_local_studio_url(url->get_ref<const std::string&>()))
                return {true, true, url->get<std::string>()};
        }
        return {true, false, "Reelcraft reported a Studio address that isn’t on this computer."};
    }
    std::string message = "Reelcraft couldn’t start Studio.";
    auto error = value.find("error");
    if (error != value.end() && error->is_object()) {
        auto text = error->find("message");
        // A message that is absent, blank or not a string leaves the general one in place.
        if (text != error->end() && text->is_string() && !trimmed(text->get_ref<const std::string&>()).empty())
            message = std::string(trimmed(text->get_ref<const std::string&>()));
    }
    return {true, false, core::first_chars(message, 300)};
}

void follow_studio(const std::shared_ptr<StudioProcess>& process, int stdout_fd, int stderr_fd) {
    auto tail = std::make_shared<ErrorTail>();
    std::thread(read_errors, stderr_fd, tail).detach();
    std::thread(read_output, stdout_fd, process).detach();
    std::thread(wait_for_end, process, tail).detach();
    // Nothing cancels this timer, so it keeps the process object alive for the full limit even if
    // the preview ends sooner; by then fail_studio changes nothing.
    std::thread([process] {
        std::this_thread::sleep_for(start_time_limit);
        fail_studio(*process, "Reelcraft Studio didn’t start within " +
                                  std::to_string(std::chrono::seconds(start_time_limit).count()) + " seconds.");
    }).detach();
}

}  // namespace pellora::sessions::studio
