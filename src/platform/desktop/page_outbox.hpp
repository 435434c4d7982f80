#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellora::platform::desktop {

// Events for the page, handed over from any thread and delivered in order,
// all that waited as one batch: a burst of thousands of events (a streamed
// reply, a busy terminal) then costs the page a few evaluations instead of
// one each, and its frames keep coming. An answer to one of the page's calls
// sends what waits first, so it never overtakes an event handed over before it.
class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
public:
    struct Sink {
        // Runs a job on the main thread later (at once is allowed).
        std::function<void(std::function<void()>)> schedule;
        // Whether the page listens to the event (main thread).
        std::function<bool(std::string_view)> listened;
        // Hands the page a batch: the JSON array of the waiting entries
        // (main thread).
        std::function<void(const std::string&)> deliver;
    };

    explicit PageOutbox(Sink sink) : m_sink(std::move(sink)) {}

    // Any thread. `entry` is the JSON text the page receives for the event.
    void post(std::string event, std::string entry);

    // Main thread: every waiting entry of an event the page listens to, in
    // the order they were posted, as one batch.
    void flush();

private:
    Sink m_sink;
    std::mutex m_lock;
    std::vector<std::pair<std::string, std::string>> m_waiting;
};

}  // namespace pellora::platform::desktop
