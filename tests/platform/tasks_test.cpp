#include "platform/tasks.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

namespace pellora::platform {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

void check(bool holds, const char* what, std::string& failures) {
    if (!holds) failures += std::string(what) + "\n";
}

// Runs in a process of its own, so that the pool is fresh: one job starts
// one thread (an idle application keeps none), and jobs that wait for each
// other all get a thread of their own.
void use_a_fresh_pool() {
    std::string failures;
    const std::size_t before = thread_count();
    std::latch first_done(1);
    check(try_run_blocking([&] { first_done.count_down(); }), "the first job was taken", failures);
    first_done.wait();
    check(thread_count() == before + 1, "one job started one thread", failures);

    // Each job waits until all of them run at once; a pool that can't grow
    // to that many leaves them waiting until the limit here.
    constexpr std::size_t together = 40;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t running = 0, met = 0, finished = 0;
    for (std::size_t i = 0; i < together; ++i) {
        bool taken = try_run_blocking([&] {
            std::unique_lock held(lock);
            ++running;
            changed.notify_all();
            if (changed.wait_for(held, 10s, [&] { return running == together; })) ++met;
            ++finished;
            changed.notify_all();
        });
        check(taken, "every waiting job was taken", failures);
    }
    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return finished == together; });
    }
    check(met == together, "jobs that wait for each other all ran at once", failures);
    check(thread_count() >= before + together, "each waiting job had a thread", failures);

    shutdown_blocking_pool();
    check(!try_run_blocking([] {}), "a job after the shutdown is refused", failures);
    std::fputs(failures.c_str(), stderr);
    std::exit(failures.empty() ? 0 : 1);
}

TEST(BlockingPool, StartsThreadsAsJobsNeedThemAndRefusesJobsAfterShutdown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(use_a_fresh_pool(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pellora::platform
