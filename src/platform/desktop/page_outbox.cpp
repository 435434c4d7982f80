#include "platform/desktop/page_outbox.hpp"

#include <vector>

namespace pellora::platform::desktop {

void PageOutbox::post(PageEvent event) {
    bool first = false;
    {
        std::lock_guard lock(m_lock);
        first = m_waiting.empty();
        m_waiting.push_back({std::move(event), {}});
    }
    // One flush is owed while anything waits; later posts ride along with it,
    // or with the flush that follows the batch the page has now.
    if (first) m_sink.schedule([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
    });
}

void PageOutbox::after_posted(std::function<void()> job) {
    {
        std::lock_guard lock(m_lock);
        // Events waiting: the job goes behind them. Nothing waiting (a batch
        // still with the page was handed over already): it runs now.
        if (!m_waiting.empty()) {
            m_waiting.push_back({{}, std::move(job)});
            job = nullptr;
        }
    }
    if (job) return job();
    flush();
}

void PageOutbox::flush() {
    // A page that takes a batch at once flushes again from inside `deliver`:
    // the loop below carries on instead.
    if (m_flushing) return;
    m_flushing = true;
    for (;;) {
        std::vector<std::function<void()>> jobs;
        std::vector<PageEvent> events;
        {
            std::lock_guard lock(m_lock);
            // Jobs at the front have every event before them handed over.
            while (!m_waiting.empty() && m_waiting.front().job) {
                jobs.push_back(std::move(m_waiting.front().job));
                m_waiting.pop_front();
            }
            std::size_t bytes = 0;
            while (jobs.empty() && !m_with_page && !m_waiting.empty() && !m_waiting.front().job &&
                   events.size() < batch_events && bytes < batch_bytes) {
                bytes += m_waiting.front().event.size();
                events.push_back(std::move(m_waiting.front().event));
                m_waiting.pop_front();
            }
        }
        if (!jobs.empty()) {
            for (auto& job : jobs) job();
            continue;
        }
        if (events.empty()) break;
        std::erase_if(events, [this](const PageEvent& event) { return !m_sink.listened(event.event); });
        if (events.empty()) continue;
        m_with_page = true;
        m_sink.deliver(std::move(events), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->m_with_page = false;
            self->flush();
        });
    }
    m_flushing = false;
}

}  // namespace pellora::platform::desktop
