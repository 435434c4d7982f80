#include "platform/desktop/page_outbox.hpp"

#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace pellora::platform::desktop {
namespace {

// The main loop as a queue of jobs run in the order they were scheduled, and
// the page as the list of what reached it: scripts and answers. The page
// takes each script at once unless it is `busy`; then it holds the script's
// end until `finish`.
struct Page {
    std::deque<std::function<void()>> jobs;
    std::vector<std::string> got;
    std::set<std::string, std::less<>> listened{"chat", "pty"};
    bool busy = false;
    std::deque<std::function<void()>> running;
    std::shared_ptr<PageOutbox> outbox = std::make_shared<PageOutbox>(PageOutbox::Sink{
        .schedule = [this](std::function<void()> job) { jobs.push_back(std::move(job)); },
        .listened = [this](std::string_view event) { return listened.contains(event); },
        .deliver =
            [this](std::vector<PageEvent> batch, std::function<void()> taken) {
                got.push_back(batch_text(batch));
                if (busy) running.push_back(std::move(taken));
                else taken();
            },
    });

    // What an answer to one of the page's calls does on the main thread.
    void answer(std::string text) {
        outbox->after_posted([this, text] { got.push_back("answer " + text); });
    }

    // The page ends the script it is running.
    void finish() {
        auto taken = std::move(running.front());
        running.pop_front();
        taken();
    }

    void run_jobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

TEST(PageOutbox, EventsWaitingTogetherReachThePageAsOneBatchInTheirOrder) {
    Page page;
    page.outbox->post({"chat", "a", std::nullopt});
    page.outbox->post({"pty", "b", std::nullopt});
    page.outbox->post({"chat", "c", std::nullopt});
    EXPECT_EQ(page.jobs.size(), 1u) << "one flush owed while events wait";
    page.run_jobs();
    EXPECT_EQ(page.got, (std::vector<std::string>{"[a,b,c]"}));

    page.outbox->post({"chat", "d", std::nullopt});
    page.run_jobs();
    EXPECT_EQ(page.got, (std::vector<std::string>{"[a,b,c]", "[d]"}));
}

// An answer given before the flush ran (on the main thread, at once) must not
// reach the page before the events emitted ahead of it; the flush owed then
// finds nothing left.
TEST(PageOutbox, AnAnswerNeverOvertakesAnEventEmittedBeforeIt) {
    Page page;
    page.outbox->post({"chat", "1", std::nullopt});
    page.outbox->post({"chat", "2", std::nullopt});
    page.answer("attach");
    page.outbox->post({"chat", "3", std::nullopt});
    page.run_jobs();
    EXPECT_EQ(page.got, (std::vector<std::string>{"[1,2]", "answer attach", "[3]"}));
}

// While the page runs one batch the next waits, growing, and an answer waits
// only for the events posted before it.
TEST(PageOutbox, OneBatchIsWithThePageAtATime) {
    Page page;
    page.busy = true;
    page.outbox->post({"chat", "1", std::nullopt});
    page.run_jobs();
    page.outbox->post({"chat", "2", std::nullopt});
    page.outbox->post({"chat", "3", std::nullopt});
    page.run_jobs();
    EXPECT_EQ(page.got, (std::vector<std::string>{"[1]"}));
    page.answer("after 3");
    page.outbox->post({"chat", "4", std::nullopt});
    page.run_jobs();
    EXPECT_EQ(page.got, (std::vector<std::string>{"[1]"})) << "the answer waits behind 2 and 3";

    page.finish();
    EXPECT_EQ(page.got, (std::vector<std::string>{"[1]", "[2,3]", "answer after 3"}));
    page.finish();
    EXPECT_EQ(page.got, (std::vector<std::string>{"[1]", "[2,3]", "answer after 3", "[4]"}));
    page.finish();
    page.answer("idle");
    EXPECT_EQ(page.got.back(), "answer idle") << "nothing waits: the answer goes at once";
}

// A burst goes in batches of a bounded size, each as the page ends the one
// before, in order.
TEST(PageOutbox, ABurstIsCutIntoBoundedBatches) {
    Page page;
    page.busy = true;
    const std::size_t total = PageOutbox::batch_events * 2 + 7;
    for (std::size_t i = 0; i < total; ++i) page.outbox->post({"chat", std::to_string(i), std::nullopt});
    page.run_jobs();
    while (!page.running.empty()) page.finish();
    ASSERT_EQ(page.got.size(), 3u);
    std::string joined;
    for (const auto& batch : page.got) joined += batch.substr(1, batch.size() - 2) + ",";
    std::string expected;
    for (std::size_t i = 0; i < total; ++i) expected += std::to_string(i) + ",";
    EXPECT_EQ(joined, expected);

    // A few large events fill a batch by their size.
    page.got.clear();
    const std::string large(PageOutbox::batch_bytes / 2, 'x');
    for (int i = 0; i < 5; ++i) page.outbox->post({"pty", large, std::nullopt});
    page.run_jobs();
    while (!page.running.empty()) page.finish();
    EXPECT_EQ(page.got.size(), 3u);
}

TEST(PageOutbox, EventsThePageDoesNotListenToAreLeftOut) {
    Page page;
    page.outbox->post({"gone", "x", std::nullopt});
    page.run_jobs();
    page.answer("one");
    page.outbox->post({"gone", "y", std::nullopt});
    page.outbox->post({"chat", "z", std::nullopt});
    page.run_jobs();
    EXPECT_EQ(page.got, (std::vector<std::string>{"answer one", "[z]"}));
}

// Events handed over by several threads at once each arrive once, and each
// thread's own events in the order it posted them.
TEST(PageOutbox, EventsFromManyThreadsArriveOnceEachInTheirThreadsOrder) {
    Page page;
    std::mutex jobs_lock;
    page.outbox = std::make_shared<PageOutbox>(PageOutbox::Sink{
        .schedule =
            [&](std::function<void()> job) {
                std::lock_guard lock(jobs_lock);
                page.jobs.push_back(std::move(job));
            },
        .listened = [](std::string_view) { return true; },
        .deliver =
            [&](std::vector<PageEvent> batch, std::function<void()> taken) {
                page.got.push_back(batch_text(batch));
                taken();
            },
    });
    constexpr int threads = 4, each = 2000;
    std::vector<std::jthread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) page.outbox->post({"chat", std::to_string(t) + ":" + std::to_string(i), std::nullopt});
        });
    // The main loop flushes while they post.
    for (int pass = 0; pass < 100; ++pass) {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(jobs_lock);
            now.swap(page.jobs);
        }
        for (auto& job : now) job();
        std::this_thread::yield();
    }
    posters.clear();
    page.run_jobs();

    // Each batch is [t:i,t:i,…]; read them all as one list.
    std::string all;
    for (const auto& batch : page.got) all += batch.substr(1, batch.size() - 2) + ",";
    std::vector<int> next(threads, 0);
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t colon = all.find(':', at), end = all.find(',', at);
        int t = std::stoi(all.substr(at, colon - at));
        int i = std::stoi(all.substr(colon + 1, end - colon - 1));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
        at = end + 1;
    }
    EXPECT_EQ(next, std::vector<int>(threads, each));
}

}  // namespace
}  // namespace pellora::platform::desktop
