#include "bare_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

struct Bare {
    std::function<std::string(const std::string&)> on_message;
    std::function<bool()> keep_running;
};

gboolean on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* bare = static_cast<Bare*>(data);
    char* raw = jsc_value_to_string(value);
    std::string answer = bare->on_message(raw);
    g_free(raw);
    JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    if (!bare->keep_running()) gtk_main_quit();
    return TRUE;
}

}  // namespace

void run_bare_window(const std::string& page, std::function<std::string(const std::string&)> on_message,
                     std::function<bool()> keep_running) {
    Bare bare{std::move(on_message), std::move(keep_running)};
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), &bare);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
    gtk_main();
    gtk_widget_destroy(window);
}

