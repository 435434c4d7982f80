/*
 * Pushed pieces collect in m_waiting under m_lock, and one worker thread swaps the whole list out,
 * delivers it without the lock and then pauses for the frame. flush and the destructor cut that
 * pause short, and the worker ends only once the list is empty.
 */
#include "sessions/terminals/output_coalescer.hpp"

#include <utility>

namespace pellora::sessions {

OutputCoalescer::OutputCoalescer(Deliver deliver, std::chrono::milliseconds frame)
    : m_deliver(std::move(deliver)), m_frame(frame), m_thread([this] { run(); }) {}

OutputCoalescer::~OutputCoalescer() {
    {
        std::lock_guard lock(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void OutputCoalescer::push(std::uint64_t offset, std::string_view bytes) {
    if (bytes.empty()) return;
    {
        std::lock_guard lock(m_lock);
        // A waiting batch at 100 with 50 bytes takes in a piece at 150; a piece at 160 starts a
        // new batch.
        if (!m_waiting.empty() && m_waiting.back().offset + m_waiting.back().bytes.size() == offset)
            m_waiting.back().bytes.append(bytes);
        else
            m_waiting.push_back(Batch{offset, std::string(bytes)});
    }
    m_changed.notify_all();
}

// Must not be called from the deliver callback: it waits for m_delivering to clear, which the
// worker does only after the callback returns.
void OutputCoalescer::flush() {
    std::unique_lock lock(m_lock);
    m_hurry = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_delivering; });
    m_hurry = false;
}

void OutputCoalescer::run() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_waiting.empty() || m_ending; });
        if (m_waiting.empty()) return;
        std::vector<Batch> batches;
        batches.swap(m_waiting);
        m_delivering = true;
        lock.unlock();
        for (const auto& batch : batches) m_deliver(batch.offset, batch.bytes);
        lock.lock();
        m_delivering = false;
        m_changed.notify_all();
        // Whatever arrives within the frame waits for the next delivery.
        m_changed.wait_for(lock, m_frame, [this] { return m_hurry || m_ending; });
    }
}

}  // namespace pellora::sessions
