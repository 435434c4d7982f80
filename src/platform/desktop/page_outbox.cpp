#include "platform/desktop/page_outbox.hpp"

namespace pellora::platform::desktop {

void PageOutbox::post(std::string event, std::string call) {
    bool first = false;
    {
        std::lock_guard lock(m_lock);
        first = m_waiting.empty();
        m_waiting.emplace_back(std::move(event), std::move(call));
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
    std::string script;
    for (const auto& [event, call] : taken)
        if (m_sink.listened(event)) script += call;
    if (!script.empty()) m_sink.evaluate(script);
}

}  // namespace pellora::platform::desktop
