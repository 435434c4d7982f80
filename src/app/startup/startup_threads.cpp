/*
 * Threads are collected under the lock but joined outside it, so work that itself calls start
 * doesn't block on a join.
 */
#include "app/startup/startup_threads.hpp"

namespace pellora::app {

void StartupThreads::start(std::function<void()> work) {
    std::lock_guard guard(m_lock);
    m_threads.emplace_back(std::move(work));
}

void StartupThreads::join() {
    std::vector<std::thread> running;
    {
        std::lock_guard guard(m_lock);
        running.swap(m_threads);
    }
    for (auto& thread : running) thread.join();
}

}  // namespace pellora::app
