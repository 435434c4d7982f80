#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace pellora::platform {

// Runs jobs on the blocking pool one at a time, in the order they were
// posted: a plug-in whose calls touch shared state (a store file, a database
// connection) keeps the page's call order without holding the main thread.
class SerialQueue {
public:
    SerialQueue() = default;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    ~SerialQueue();

    void post(std::function<void()> job);
    // Returns once every job posted so far has run.
    void wait_idle();
    // The same with a limit; false when jobs were still pending at its end.
    bool wait_idle_for(std::chrono::milliseconds limit);

private:
    void drain();

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
};

}  // namespace pellora::platform
