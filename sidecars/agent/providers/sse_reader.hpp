#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pellora::agent {

// Splits a server-sent event stream into events as its bytes arrive: each
// event's name ("" when it has none) and its data lines joined by line feeds.
class SseReader {
public:
    using OnEvent = std::function<void(const std::string& name, const std::string& data)>;
    explicit SseReader(OnEvent on_event) : m_on_event(std::move(on_event)) {}

    void feed(std::string_view bytes);
    // The stream ended: an event not closed by a blank line still counts.
    void finish();

private:
    void line(std::string_view text);
    void dispatch();

    OnEvent m_on_event;
    std::string m_pending;
    std::string m_name;
    std::string m_data;
    bool m_has_data = false;
};

}  // namespace pellora::agent
