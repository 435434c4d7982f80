#include "platform/tasks.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora::platform {
namespace {

class BlockingPool {
public:
    BlockingPool() {
        // Bodies mostly wait on files, processes and sockets, so the pool is
        // wider than the machine.
        unsigned count = std::max(8u, std::thread::hardware_concurrency() * 2);
        for (unsigned i = 0; i < count; ++i) m_workers.emplace_back([this] { work(); });
    }
    ~BlockingPool() { shutdown(); }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }

    void shutdown() {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            m_stopping = true;
        }
        m_ready.notify_all();
        for (auto& worker : m_workers)
            if (worker.joinable()) worker.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

BlockingPool& pool() {
    static BlockingPool instance;
    return instance;
}

}  // namespace

void run_blocking(std::function<void()> job) { pool().post(std::move(job)); }

void shutdown_blocking_pool() { pool().shutdown(); }

}  // namespace pellora::platform
