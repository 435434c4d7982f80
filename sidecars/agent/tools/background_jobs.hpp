#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::agent {

// How a job ended.
struct JobResult {
    std::string text;      // what the model reads
    bool failed = false;
    bool stopped = false;  // stopped by the person or by the end of the agent
    nlohmann::json details;
};

// What a job that went on in the background reports when it ends.
struct FinishedJob {
    std::string id;
    std::string kind;    // "bash" or "task"
    std::string about;   // the command, or the helper's task
    std::string helper;  // the helper's id (its job id) for a task, else empty
    JobResult result;
};

// Work that may outlive the tool call that started it: a command or a helper
// runs on a thread of its own; the call waits a while for it, and what is
// still running then goes on in the background and is reported when it ends.
class BackgroundJobs {
public:
    using Output = std::function<void(std::string_view)>;
    using Work = std::function<JobResult(const std::atomic<bool>& stop, const Output& output)>;

    explicit BackgroundJobs(std::function<void(const FinishedJob&)> on_background_end)
        : m_on_background_end(std::move(on_background_end)) {}
    ~BackgroundJobs();

    // Starts the work; its output goes to `output` until the job is moved to
    // the background.
    std::string start(std::string kind, std::string about, Work work, Output output);
    // Starts work that nobody waits for: it is reported when it ends.
    std::string start_in_background(std::string kind, std::string about, Work work);

    // Waits until the job ends (its result; the job is forgotten), `wait`
    // passes (nothing; the job goes on in the background) or `stop` turns
    // true (the job is stopped and its result answered).
    std::optional<JobResult> wait_or_background(const std::string& id, std::chrono::milliseconds wait,
                                                const std::atomic<bool>& stop);

    // Waits for background jobs (all running ones when `ids` is empty) until
    // every one has ended, `timeout` passes or `stop`; answers per job id its
    // state and, when ended, its result.
    nlohmann::json wait_for(const std::vector<std::string>& ids, std::chrono::milliseconds timeout,
                            const std::atomic<bool>& stop);

    [[nodiscard]] std::vector<std::string> running_ids() const;
    // Stops every job that hasn't ended, waited for or in the background.
    void stop_all();

private:
    struct Job {
        std::string id, kind, about;
        std::atomic<bool> stop{false};
        bool ended = false;
        bool background = false;
        JobResult result;
        Output output;
    };

    std::string launch(std::string kind, std::string about, Work work, Output output, bool background);

    std::function<void(const FinishedJob&)> m_on_background_end;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, std::shared_ptr<Job>> m_jobs;
    std::map<std::string, JobResult> m_reported;  // background results kept for "wait"
    std::uint64_t m_counter = 0;
};

}  // namespace pellora::agent
