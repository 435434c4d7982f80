/*
 * Bytes go from feed() through line() to dispatch(): lines are cut out, their fields gathered, and
 * the event handed over at a blank line. Unfinished lines and events stay in members between
 * calls, so chunks may break anywhere.
 */
#include "providers/sse_reader.hpp"

namespace pellora::agent {

void SseReader::feed(std::string_view bytes) {
    m_pending.append(bytes);
    std::size_t start = 0;
    for (;;) {
        auto end = m_pending.find('\n', start);
        if (end == std::string::npos) break;
        std::string_view text(m_pending.data() + start, end - start);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        line(text);
        start = end + 1;
    }
    // Keeps the unfinished tail: "data: a\nda" leaves "da" for the next call. Erasing after the
    // loop keeps the views given to line() valid.
    m_pending.erase(0, start);
}

void SseReader::finish() {
    if (!m_pending.empty()) {
        std::string last = std::move(m_pending);
        m_pending.clear();
        line(last);
    }
    dispatch();
}

void SseReader::line(std::string_view text) {
    if (text.empty()) {
        dispatch();
        return;
    }
    if (text.front() == ':') return;  // a comment, sent to keep the connection open
    auto colon = text.find(':');
    std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "event") {
        m_name = value;
    } else if (field == "data") {
        if (m_has_data) m_data.push_back('\n');
        m_data.append(value);
        m_has_data = true;
    }
}

void SseReader::dispatch() {
    // Without a data line nothing is reported, yet the name is reset.
    if (m_has_data) m_on_event(m_name, m_data);
    m_name.clear();
    m_data.clear();
    m_has_data = false;
}

}  // namespace pellora::agent
