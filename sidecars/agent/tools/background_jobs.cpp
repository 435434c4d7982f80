/*
 * Runs each piece of work on a detached thread of its own. The result goes to the caller in
 * wait_or_background or, once the job is in the background, to m_on_background_end and m_reported.
 * One mutex guards both maps and the jobs' changing state apart from the atomic stop flag, and
 * m_changed wakes waiters when a job ends.
 */
#include "tools/background_jobs.hpp"

#include <thread>

namespace pellora::agent {

using nlohmann::json;

BackgroundJobs::~BackgroundJobs() { stop_all(); }

std::string BackgroundJobs::start(std::string kind, std::string about, Work work, Output output) {
    return launch(std::move(kind), std::move(about), std::move(work), std::move(output), false);
}

std::string BackgroundJobs::start_in_background(std::string kind, std::string about, Work work) {
    return launch(std::move(kind), std::move(about), std::move(work), nullptr, true);
}

std::string BackgroundJobs::launch(std::string kind, std::string about, Work work, Output output, bool background) {
    auto job = std::make_shared<Job>();
    {
        std::lock_guard guard(m_lock);
        job->id = "job-" + std::to_string(++m_counter);
        job->kind = std::move(kind);
        job->about = std::move(about);
        job->output = std::move(output);
        job->background = background;
        m_jobs[job->id] = job;
    }
    std::thread([this, job, work = std::move(work)] {
        // Once wait_or_background has cleared the output under this lock, no later chunk reaches
        // the caller's callback. The callback runs with the lock held, so it must not call back
        // into this object.
        Output forward = [this, job](std::string_view chunk) {
            std::lock_guard guard(m_lock);
            if (job->output) job->output(chunk);
        };
        JobResult result = work(job->stop, forward);
        bool report = false;
        {
            // Setting ended and reading background under one lock means a job that passes its
            // deadline is either collected by the waiter or reported here, not both.
            std::lock_guard guard(m_lock);
            job->ended = true;
            job->result = result;
            report = job->background;
            if (report) {
                m_reported[job->id] = result;
                m_jobs.erase(job->id);
            }
            m_changed.notify_all();
        }
        // Called without the lock, so the callback can use this object again.
        if (report) m_on_background_end({job->id, job->kind, job->about, job->kind == "task" ? job->id : "", result});
    }).detach();
    return job->id;
}

std::optional<JobResult> BackgroundJobs::wait_or_background(const std::string& id, std::chrono::milliseconds wait,
                                                            const std::atomic<bool>& stop) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock guard(m_lock);
    auto found = m_jobs.find(id);
    if (found == m_jobs.end()) return std::nullopt;
    auto job = found->second;
    while (!job->ended) {
        if (stop.load()) {
            // The deadline no longer counts from here: the call lasts until the work notices its
            // flag and returns.
            job->stop = true;
            m_changed.wait(guard, [&] { return job->ended; });
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            job->background = true;
            job->output = nullptr;
            return std::nullopt;
        }
        // A change of stop doesn't signal m_changed, so the wait wakes about every 50 ms to look
        // at it.
        m_changed.wait_for(guard, std::chrono::milliseconds(50));
    }
    m_jobs.erase(id);
    return job->result;
}

json BackgroundJobs::wait_for(const std::vector<std::string>& ids, std::chrono::milliseconds timeout,
                              const std::atomic<bool>& stop) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(m_lock);
    std::vector<std::string> wanted = ids;
    if (wanted.empty()) {
        for (const auto& [id, job] : m_jobs)
            if (job->background) wanted.push_back(id);
    }
    // A background job leaves m_jobs when it ends, so absence means ended; an unknown id doesn't
    // hold up the wait either.
    auto all_ended = [&] {
        for (const auto& id : wanted)
            if (m_jobs.contains(id)) return false;
        return true;
    };
    while (!all_ended() && !stop.load() && std::chrono::steady_clock::now() < deadline)
        m_changed.wait_for(guard, std::chrono::milliseconds(50));
    json out = json::object();
    for (const auto& id : wanted) {
        if (auto done = m_reported.find(id); done != m_reported.end()) {
            // Stopped is asked first because a result can carry both flags, as a stopped command's
            // does.
            out[id] = {{"state", done->second.stopped ? "stopped" : done->second.failed ? "failed" : "done"},
                       {"result", done->second.text}};
        } else if (m_jobs.contains(id)) {
            out[id] = {{"state", "running"}};
        } else {
            out[id] = {{"state", "unknown"}};
        }
    }
    return out;
}

std::vector<std::string> BackgroundJobs::running_ids() const {
    std::lock_guard guard(m_lock);
    std::vector<std::string> ids;
    for (const auto& [id, job] : m_jobs)
        if (job->background) ids.push_back(id);
    return ids;
}

// Raises the flags and returns without waiting for the work to end.
void BackgroundJobs::stop_all() {
    std::lock_guard guard(m_lock);
    for (auto& [id, job] : m_jobs) job->stop = true;
}

}  // namespace pellora::agent
