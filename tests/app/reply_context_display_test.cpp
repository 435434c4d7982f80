#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/desktop/reply_context.hpp"

namespace pellora::platform::desktop {
namespace {

// How long WebKit keeps its context for values once nothing went through it
// (a fixed timer of WebKit's), and a second more for that timer to run.
constexpr guint webkit_lets_go_ms = 11'000;

// The page asks once, and once it has the answer asks again with it.
constexpr const char* page = R"(<!doctype html><script>
const post = (m) => window.webkit.messageHandlers.late.postMessage(m);
(async () => { const answer = await post("first"); await post("then:" + answer); })();
</script>)";

bool marked(JSCContext* context, const char* mark) {
    JSCValue* value = jsc_context_get_value(context, mark);
    const bool set = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
    return set;
}

void mark(JSCContext* context, const char* name) {
    JSCValue* yes = jsc_value_new_boolean(context, TRUE);
    jsc_context_set_value(context, name, yes);
    g_object_unref(yes);
}

struct LateReply {
    std::shared_ptr<ReplyContext> contexts = std::make_shared<ReplyContext>();
    WebKitWebView* view = nullptr;
    WebKitScriptMessageReply* held = nullptr;
    std::string then;
    bool then_in_reply_context = false;
    bool then_in_first_context = true;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& run = *static_cast<LateReply*>(data);
    JSCContext* context = jsc_value_get_context(value);
    run.contexts->seen(context);
    char* text = jsc_value_to_string(value);
    const std::string message = text;
    g_free(text);
    if (message == "first") {
        // Answered only once WebKit has let this context go.
        mark(context, "__first");
        run.held = webkit_script_message_reply_ref(reply);
        g_timeout_add(webkit_lets_go_ms, +[](gpointer data) -> gboolean {
            auto& run = *static_cast<LateReply*>(data);
            run.contexts->in_current(run.view, [&run](JSCContext* current) {
                if (!current) {
                    ADD_FAILURE() << "the page handed over no value";
                    return gtk_main_quit();
                }
                mark(current, "__replied");
                JSCValue* answer = jsc_value_new_string(current, "late answer");
                webkit_script_message_reply_return_value(run.held, answer);
                g_object_unref(answer);
                webkit_script_message_reply_unref(run.held);
                run.held = nullptr;
            });
            return G_SOURCE_REMOVE;
        }, &run);
        return TRUE;
    }
    run.then = message;
    run.then_in_reply_context = marked(context, "__replied");
    run.then_in_first_context = marked(context, "__first");
    JSCValue* none = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    gtk_main_quit();
    return TRUE;
}

// A reply given after WebKit has let go of the context its message came in
// is made in the context WebKit reads it in: the one the page's next message
// comes in. Made in the message's own, WebKit read it across two engines and
// later wrote into memory the first had freed.
TEST(ReplyContextDisplay, ALateReplyIsMadeInTheContextWebKitNowReadsIn) {
    gtk_init(nullptr, nullptr);
    LateReply run;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "late", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::late", G_CALLBACK(on_message), &run);
    run.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(run.view, page, "http://localhost/");
    bool waited_too_long = false;
    const guint limit = g_timeout_add(3 * webkit_lets_go_ms, +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, &waited_too_long);
    gtk_main();
    ASSERT_FALSE(waited_too_long) << "the page never asked again";
    g_source_remove(limit);

    EXPECT_EQ(run.then, "then:late answer");
    // WebKit did move on to a new context while the reply waited...
    EXPECT_FALSE(run.then_in_first_context);
    // ...and the reply was made in that one.
    EXPECT_TRUE(run.then_in_reply_context);
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace pellora::platform::desktop
