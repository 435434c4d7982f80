#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora::app {

// The work the start-up hook leaves running beside the loop (the leftover
// studio scan, the end of an earlier start's runs, …). None of it may still
// run while the process ends: the exit waits for it, and so does the end of
// this record, before the statics that work reads are gone.
class StartupThreads {
public:
    StartupThreads() = default;
    StartupThreads(const StartupThreads&) = delete;
    StartupThreads& operator=(const StartupThreads&) = delete;
    ~StartupThreads() { join(); }

    // Throws std::system_error when no thread can be made.
    void start(std::function<void()> work);
    // Returns once every thread started so far has ended.
    void join();

private:
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

}  // namespace pellora::app
