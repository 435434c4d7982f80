#pragma once

#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

namespace pellora::platform::desktop {

// The script context in which the value of a late reply to the page is made.
//
// WebKit reads a reply's value in the one script context it keeps for values
// that cross to or from the page, not in the value's own context, and lets
// that context go once nothing went through it for ten seconds; the next
// value gets a new one, with an engine of its own. A value made in a context
// WebKit has let go of is read across two engines: its text is entered into
// the new engine's table of strings while the old engine frees it, and the
// new engine writes into that freed memory when it goes in turn. A reply that
// waited that long (a file dialog the person takes their time with) crashed
// the app in JavaScriptCore about a minute later.
//
// Main thread only.
class ReplyContext : public std::enable_shared_from_this<ReplyContext> {
public:
    ReplyContext() = default;
    ~ReplyContext();
    ReplyContext(const ReplyContext&) = delete;
    ReplyContext& operator=(const ReplyContext&) = delete;

    // `context` is that of a value WebKit has just handed over (a message of
    // the page, a script's result), so it is WebKit's current one.
    void seen(JSCContext* context);

    // Runs `job` with WebKit's current context: at once when one was seen
    // lately (the page is rarely quiet for long), else once the page has
    // handed over a fresh value, a round trip that events emitted meanwhile
    // may overtake. A page that can't (it went, or is going) gets a null
    // context.
    void in_current(WebKitWebView* view, std::function<void(JSCContext*)> job);

private:
    [[nodiscard]] bool still_current() const;

    JSCContext* m_latest = nullptr;
    gint64 m_seen_at_us = 0;  // g_get_monotonic_time()
};

}  // namespace pellora::platform::desktop
