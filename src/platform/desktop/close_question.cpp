/*
 * Decides whether a window may close by asking the page first and the person second. ask()
 * evaluates a script in the page, answered() reads its result, and either the close callback runs
 * at once or a dialog is shown whose response decides. Both steps finish later on the main loop,
 * so each holds only a weak pointer and does nothing if the object has gone by then. m_asked_at
 * and m_dialog mark which step is under way.
 */
#include "platform/desktop/close_question.hpp"

#include <utility>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace pellora::platform::desktop {
namespace {

// The page's answer: "" when nothing would be lost, else the JSON text of
// {title, text, stay, leave}. A page without the function holds nothing.
constexpr const char* question_script =
    "(() => { const ask = window.__pelloraCloseQuestion; return typeof ask === 'function' ? String(ask()) : ''; })()";

// A page that doesn't answer within this time (hung, or its process gone
// silent) no longer keeps the window open: the next close closes.
constexpr long long answer_wait_us = 10'000'000;

std::string text_of(const nlohmann::json& question, const char* key) {
    auto it = question.find(key);
    return it != question.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

CloseQuestion::CloseQuestion(WebKitWebView* view, GtkWindow* window, std::function<void()> close)
    : m_view(view), m_window(window), m_close(std::move(close)) {}

CloseQuestion::~CloseQuestion() {
    // The dialog isn't tied to its parent by a flag, so one still open has to be destroyed here.
    if (m_dialog) gtk_widget_destroy(m_dialog);
}

void CloseQuestion::ask() {
    // A further close while the dialog is open raises that dialog instead of asking the page
    // again.
    if (m_dialog) {
        gtk_window_present(GTK_WINDOW(m_dialog));
        return;
    }
    const long long now = g_get_monotonic_time();
    // One question at a time: after asking at second 0, a close at second 3 is swallowed, and one
    // at second 10 or later closes without an answer.
    if (m_asked_at != 0) {
        if (now - m_asked_at >= answer_wait_us) m_close();
        return;
    }
    m_asked_at = now;
    auto* weak = new std::weak_ptr<CloseQuestion>(weak_from_this());
    webkit_web_view_evaluate_javascript(
        m_view, question_script, -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<CloseQuestion>> held(static_cast<std::weak_ptr<CloseQuestion>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            std::string question;
            if (value && jsc_value_is_string(value)) {
                gchar* text = jsc_value_to_string(value);
                question = text;
                g_free(text);
            }
            if (value) g_object_unref(value);
            // A page that can't answer holds nothing it could still save.
            if (error) g_error_free(error);
            // The locked pointer keeps this object alive through answered(), even if the close
            // callback drops the owner's handle.
            if (auto self = held->lock()) self->answered(question);
        },
        weak);
}

void CloseQuestion::answered(const std::string& question) {
    m_asked_at = 0;
    // Parsing without exceptions turns the empty answer, or any text that isn't JSON, into a
    // discarded value; that is no object, so the window closes without a dialog.
    nlohmann::json texts = nlohmann::json::parse(question, nullptr, false);
    if (!texts.is_object()) {
        m_close();
        return;
    }
    const std::string title = text_of(texts, "title");
    GtkWidget* dialog = gtk_message_dialog_new(m_window, GTK_DIALOG_MODAL,
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text_of(texts, "text").c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_of(texts, "stay").c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* leave = gtk_dialog_add_button(GTK_DIALOG(dialog), text_of(texts, "leave").c_str(), GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(leave), "destructive-action");
    // Enter keeps the work; closing takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    m_dialog = dialog;
    auto* weak = new std::weak_ptr<CloseQuestion>(weak_from_this());
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
            auto self = static_cast<std::weak_ptr<CloseQuestion>*>(data)->lock();
            if (!self) return;
            // Cleared before the destroy so that the destructor, which the close callback may set
            // off, can't destroy the dialog a second time. Any response but ACCEPT, such as
            // dismissing the dialog, leaves the window open.
            self->m_dialog = nullptr;
            gtk_widget_destroy(GTK_WIDGET(shown));
            if (response == GTK_RESPONSE_ACCEPT) self->m_close();
        }),
        weak, +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<CloseQuestion>*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

}  // namespace pellora::platform::desktop
