/*
 * A single drain() on the blocking pool empties the deque. m_running, guarded by m_mutex together
 * with the deque, says whether one is scheduled or at work, so only a post that finds it false
 * starts another.
 */
#include "platform/serial_queue.hpp"

#include "platform/tasks.hpp"

namespace pellora::platform {

SerialQueue::~SerialQueue() { wait_idle(); }

void SerialQueue::post(std::function<void()> job) {
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_running) start = m_running = true;
    }
    if (start) run_blocking([this] { drain(); });
}

void SerialQueue::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty()) {
                // Cleared in the same locked section that saw the deque empty: a concurrent post
                // either gets its job in before this check or finds false and starts a new drain.
                m_running = false;
                m_idle.notify_all();
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void SerialQueue::wait_idle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_running && m_jobs.empty(); });
}

}  // namespace pellora::platform

namespace pellora::platform {

bool SerialQueue::wait_idle_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, limit, [this] { return !m_running && m_jobs.empty(); });
}

}  // namespace pellora::platform
