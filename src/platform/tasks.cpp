#include "platform/tasks.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace pellora::platform {
namespace {

using namespace std::chrono_literals;

// Bodies mostly wait on files, processes, sockets and the session locks, so
// the pool may grow well past the machine's cores before jobs queue.
constexpr std::size_t max_workers = 64;
// A thread with nothing to do for this long ends; a busy burst keeps its
// threads, an idle application keeps none.
constexpr auto idle_limit = 10s;

class BlockingPool {
public:
    ~BlockingPool() { shutdown(); }

    bool post(std::function<void()> job) {
        std::unique_lock lock(m_mutex);
        if (m_stopping) return false;
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() <= m_idle) {
            // Woken once the lock is free, so that the worker doesn't wake
            // only to wait for it: a second sleep and wake-up on every job.
            lock.unlock();
            m_ready.notify_one();
            return true;
        }
        if (m_idle > 0) m_ready.notify_one();
        if (m_workers.size() >= max_workers) return true;
        try {
            std::thread worker([this] { work(); });
            auto id = worker.get_id();
            m_workers.emplace(id, std::move(worker));
        } catch (const std::system_error&) {
            // Without any worker the job would wait forever; with some, one
            // of them takes it in turn.
            if (m_workers.empty()) {
                m_jobs.pop_back();
                return false;
            }
        }
        return true;
    }

    void shutdown() {
        std::map<std::thread::id, std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            m_stopping = true;
            workers.swap(m_workers);
        }
        m_ready.notify_all();
        for (auto& [id, worker] : workers) worker.join();
    }

private:
    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_jobs.empty()) {
                if (m_stopping) break;
                ++m_idle;
                bool woken = m_ready.wait_for(lock, idle_limit, [this] { return m_stopping || !m_jobs.empty(); });
                --m_idle;
                if (!woken) break;
                continue;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // whatever the job captured goes before the lock is taken again
            lock.lock();
        }
        // A thread that ends on its own lets go of itself, so that its stack
        // goes at once; after a shutdown took the threads, it is joined there.
        if (auto node = m_workers.extract(std::this_thread::get_id()); !node.empty()) node.mapped().detach();
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    std::map<std::thread::id, std::thread> m_workers;
};

BlockingPool& pool() {
    static BlockingPool instance;
    return instance;
}

}  // namespace

bool try_run_blocking(std::function<void()> job) { return pool().post(std::move(job)); }

void shutdown_blocking_pool() { pool().shutdown(); }

}  // namespace pellora::platform
