#include "platform/desktop/downloads.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pellora::platform::desktop {
namespace {

constexpr std::size_t name_limit = 255;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The window of the view that started the download, for the dialog to sit on.
GtkWindow* window_of(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    return top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* download = static_cast<WebKitDownload*>(data);
    char* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)) : nullptr;
    if (uri) {
        // The dialog has already asked before replacing a file.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, uri);
        g_free(uri);
    } else {
        webkit_download_cancel(download);
    }
    g_object_unref(dialog);
    g_object_unref(download);
}

// Handled here, the download waits for the answer instead of going straight
// to the downloads folder, which is what WebKit does by default.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, window_of(download), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                               nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        gtk_file_chooser_set_current_folder(chooser, downloads);
    gtk_file_chooser_set_current_name(chooser, proposed_download_name(suggested ? suggested : "").c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), g_object_ref(download));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void ask_where_downloads_go(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

std::string proposed_download_name(std::string_view suggested) {
    if (auto cut = suggested.find_last_of("/\\"); cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
    std::string name;
    for (char c : suggested)
        if (!is_control(static_cast<unsigned char>(c))) name += c;
    auto first = name.find_first_not_of(" .");
    name.erase(0, first == std::string::npos ? name.size() : first);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > name_limit) {
        std::size_t end = name_limit;
        // Back to the first byte of the character that would be cut.
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    return name.empty() ? "download" : name;
}

}  // namespace pellora::platform::desktop
