/*
 * Drives a real web view from straight-line test code. Each operation starts asynchronous work,
 * runs a nested GTK main loop and lets a callback quit that loop when the work is done. The
 * constructor waits this way for the page's listeners, hand_over for its deliveries and page_json
 * for a script's value, so they run one after another on one thread.
 */
#include "bridge_view.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/desktop/bridge_script.hpp"

namespace pellora::testing {

using platform::desktop::PageDelivery;
using platform::desktop::PageEvent;

BridgeView::BridgeView(std::string_view html, int listens, const std::string& extensions)
    : m_delivery(std::make_shared<PageDelivery>(std::string(key))), m_listens_wanted(listens) {
    WebKitWebContext* context = webkit_web_context_new();
    if (!extensions.empty()) m_delivery->offer_extension(context, extensions);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge = platform::desktop::bridge_script(key, platform::desktop::TraceFirstScript::No,
                                                                platform::desktop::AutomationRun::No);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Added before the page loads, and injected at document start, so the bridge is there when the
    // page's own scripts run.
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler(platform::desktop::message_handler_name);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    // The page's listeners say they are there; every message is answered.
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         auto& self = *static_cast<BridgeView*>(data);
                         JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
                         webkit_script_message_reply_return_value(reply, answer);
                         g_object_unref(answer);
                         // Equality, not "at least": a listener added later must not quit a loop
                         // that hand_over or page_json is running.
                         if (++self.m_listens == self.m_listens_wanted) gtk_main_quit();
                         return TRUE;
                     }),
                     this);
    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view keeps its own references to both, so the ones from their creation are dropped.
    g_object_unref(context);
    g_object_unref(content);
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m_window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show_all(m_window);
    // The extension serves the app's own page only.
    webkit_web_view_load_html(m_view, std::string(html).c_str(), "app://localhost/index.html");
    // With no listeners wanted, no message would quit the loop, so it isn't entered.
    if (m_listens < m_listens_wanted) gtk_main();
}

// Destroying the window also destroys the view inside it.
BridgeView::~BridgeView() { gtk_widget_destroy(m_window); }

double BridgeView::hand_over(const std::vector<PageEvent>& batch, int count) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    int left = count;
    // Passes itself on as the completion callback, so a batch starts only after the one before is
    // done. With count 2 the first two calls deliver and the third quits the loop. It captures
    // locals by reference, which stay valid because gtk_main keeps this frame alive.
    std::function<void()> next = [&] {
        if (left-- == 0) return gtk_main_quit();
        m_delivery->deliver(m_view, batch, next);
    };
    next();
    gtk_main();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

std::string BridgeView::page_json(std::string_view expression) {
    // The text becomes an argument, so it must be a single expression, not statements: "1 + 1"
    // gives "2".
    const std::string script = "JSON.stringify(" + std::string(expression) + ")";
    std::string value;
    webkit_web_view_evaluate_javascript(
        m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            if (JSCValue* got = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
                char* text = jsc_value_to_string(got);
                *static_cast<std::string*>(data) = text ? text : "";
                g_free(text);
                g_object_unref(got);
            } else {
                // A failed script is reported on stderr and leaves the returned text empty.
                std::fprintf(stderr, "the page's script failed: %s\n", error ? error->message : "?");
                g_clear_error(&error);
            }
            // Reached on success and failure alike; otherwise gtk_main below would not return.
            gtk_main_quit();
        },
        &value);
    gtk_main();
    return value;
}

}  // namespace pellora::testing
