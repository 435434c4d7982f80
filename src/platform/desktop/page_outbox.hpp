#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/page_batch.hpp"

namespace pellora::platform::desktop {

// Events for the page, handed over from any thread and delivered in order in
// batches: a burst of thousands of events (a streamed reply, a busy
// terminal) costs the page a few evaluations instead of one each. One batch
// is with the page at a time and a batch holds at most so many events, so
// the page's work on a burst comes in short tasks with room between them to
// draw its frames; what arrives meanwhile waits and goes in the next batch.
// An answer to one of the page's calls waits until every event posted before
// it has been handed over, so it never overtakes one.
class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
public:
    // At most this many events, and about this many bytes, in one batch.
    static constexpr std::size_t batch_events = 256;
    static constexpr std::size_t batch_bytes = 128 * 1024;

    struct Sink {
        // Runs a job on the main thread later (at once is allowed).
        std::function<void(std::function<void()>)> schedule;
        // Whether the page listens to the event (main thread).
        std::function<bool(std::string_view)> listened;
        // Hands the page a batch of the events it listens to, in order (main
        // thread). `taken` must run on the main thread once the page has
        // handled them, or can't any more; at once is allowed.
        std::function<void(std::vector<PageEvent> batch, std::function<void()> taken)> deliver;
    };

    explicit PageOutbox(Sink sink) : m_sink(std::move(sink)) {}

    // Any thread.
    void post(PageEvent event);

    // Main thread: runs `job` once every event posted before it has been
    // handed to the page (at once when none waits).
    void after_posted(std::function<void()> job);

    // Main thread: hands over what waits, as far as the page takes it now.
    void flush();

private:
    // An event, or a job waiting for the events before it.
    struct Item {
        PageEvent event;
        std::function<void()> job;
    };

    Sink m_sink;
    std::mutex m_lock;
    std::deque<Item> m_waiting;
    // Main thread only.
    bool m_with_page = false;
    bool m_flushing = false;
};

}  // namespace pellora::platform::desktop
