/*
 * Passes each caller's function through a queue to one detached thread and blocks the caller until
 * its result and errno come back.
 */
#include "platform/processes/starter_thread.hpp"

#include <errno.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pellora::platform {
namespace {

struct Job {
    // Borrowed, like the Job itself, from the caller's stack, which stays valid because the caller
    // waits for `done`.
    const std::function<pid_t()>* start = nullptr;
    pid_t answer = -1;
    int error = 0;
    bool done = false;
};

struct Starter {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Job*> jobs;

    Starter() {
        std::thread([this] {
            std::unique_lock held(lock);
            for (;;) {
                changed.wait(held, [this] { return !jobs.empty(); });
                Job* job = jobs.front();
                jobs.pop_front();
                // Callers can queue more jobs while this one runs.
                held.unlock();
                job->answer = (*job->start)();
                // errno is per thread, so it travels in the job.
                job->error = errno;
                held.lock();
                job->done = true;
                // Worker and callers share this condition, so waking just one could miss the right
                // caller.
                changed.notify_all();
            }
        }).detach();
    }
};

}  // namespace

pid_t on_starter_thread(const std::function<pid_t()>& start) {
    // Never destroyed: its thread waits on it until the process ends.
    static Starter& starter = *new Starter;
    Job job{.start = &start};
    std::unique_lock held(starter.lock);
    starter.jobs.push_back(&job);
    starter.changed.notify_all();
    starter.changed.wait(held, [&] { return job.done; });
    errno = job.error;
    return job.answer;
}

}  // namespace pellora::platform
