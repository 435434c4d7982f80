#include "platform/desktop/reply_context.hpp"

#include <utility>

namespace pellora::platform::desktop {
namespace {

// WebKit lets its context go at the earliest ten seconds after the last value
// went through it: one seen less than four seconds ago is surely still the
// current one.
constexpr gint64 trusted_for_us = 4'000'000;

struct Asked {
    std::weak_ptr<ReplyContext> contexts;
    std::function<void(JSCContext*)> job;
};

}  // namespace

ReplyContext::~ReplyContext() {
    if (m_latest) g_object_unref(m_latest);
}

void ReplyContext::seen(JSCContext* context) {
    if (context != m_latest) {
        if (m_latest) g_object_unref(m_latest);
        m_latest = JSC_CONTEXT(g_object_ref(context));
    }
    m_seen_at_us = g_get_monotonic_time();
}

bool ReplyContext::still_current() const {
    return m_latest && g_get_monotonic_time() - m_seen_at_us < trusted_for_us;
}

void ReplyContext::in_current(WebKitWebView* view, std::function<void(JSCContext*)> job) {
    if (still_current()) return job(m_latest);
    if (!view) return job(nullptr);
    // The result of any script comes over in WebKit's current context, made
    // anew when it had let the last one go.
    webkit_web_view_evaluate_javascript(
        view, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (!value) return asked->job(nullptr);
            JSCContext* context = jsc_value_get_context(value);
            if (auto contexts = asked->contexts.lock()) contexts->seen(context);
            asked->job(context);
            g_object_unref(value);
        },
        new Asked{weak_from_this(), std::move(job)});
}

}  // namespace pellora::platform::desktop
