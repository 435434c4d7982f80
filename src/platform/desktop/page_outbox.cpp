#include "platform/desktop/page_outbox.hpp"

namespace pellora::platform::desktop {

void PageOutbox::post(std::string event, std::string entry) {
    bool first = false;
    {
        std::lock_guard lock(m_lock);
        first = m_waiting.empty();
        m_waiting.emplace_back(std::move(event), std::move(entry));
    }
    // One flush is owed while anything waits; later posts ride along with it.
    if (first) m_sink.schedule([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
    });
}

void PageOutbox::flush() {
    std::vector<std::pair<std::string, std::string>> taken;
    {
        std::lock_guard lock(m_lock);
        taken.swap(m_waiting);
    }
    std::string batch;
    for (const auto& [event, entry] : taken) {
        if (!m_sink.listened(event)) continue;
        batch += batch.empty() ? '[' : ',';
        batch += entry;
    }
    if (batch.empty()) return;
    batch += ']';
    m_sink.deliver(batch);
}

}  // namespace pellora::platform::desktop
