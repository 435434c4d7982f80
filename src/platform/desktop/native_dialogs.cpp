/*
 * Lets a worker thread ask for a file and wait for the user's choice. `ask` queues a Request on
 * the default main loop and blocks on its future; show_chooser builds and shows the dialog there
 * without waiting, and on_response later turns the user's response into the answer that wakes the
 * worker. The main loop has to keep running meanwhile, or the wait doesn't end.
 */
#include "platform/desktop/native_dialogs.hpp"

#include <future>

#include <gtk/gtk.h>

#include "platform/desktop/file_chooser_parts.hpp"

namespace pellora::platform::desktop {
namespace {

// Made by `ask`, carried as a raw pointer through the idle callback and the signal, and freed by
// on_response.
struct Request {
    GtkFileChooserAction action;
    std::string proposed_name;
    FileFilter filter;
    std::promise<FileDialogs::Answer> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    // Stays nullopt for a response other than accept, such as cancel, so that isn't reported as an
    // error.
    FileDialogs::Answer answer = std::nullopt;
    if (response == GTK_RESPONSE_ACCEPT) {
        // A location of another machine (a network place the chooser shows)
        // has no local path.
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            answer = std::filesystem::path(name);
            g_free(name);
        } else {
            answer = std::unexpected(std::string("The chosen location isn’t a file on this computer."));
        }
    }
    // Drops the reference that show_chooser got from gtk_file_chooser_native_new and left in place
    // while the dialog was shown.
    g_object_unref(dialog);
    request->answer.set_value(std::move(answer));
}

gboolean show_chooser(gpointer data) {
    auto* request = static_cast<Request*>(data);
    bool saving = request->action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, active_window(), request->action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request->filter.name.c_str());
    for (const auto& extension : request->filter.extensions)
        gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    if (saving) {
        // The chooser itself asks the user before an existing file is accepted as the target.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request->proposed_name.c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

class NativeFileDialogs final : public FileDialogs {
public:
    Answer save_file(const std::string& proposed_name, const FileFilter& filter) override {
        return ask(GTK_FILE_CHOOSER_ACTION_SAVE, proposed_name, filter);
    }
    Answer open_file(const FileFilter& filter) override { return ask(GTK_FILE_CHOOSER_ACTION_OPEN, {}, filter); }

private:
    static Answer ask(GtkFileChooserAction action, const std::string& proposed_name, const FileFilter& filter) {
        // The main thread would wait for itself.
        if (g_main_context_is_owner(g_main_context_default()))
            return std::unexpected(std::string("A file dialog can’t wait on the window’s own thread."));
        auto* request = new Request{action, proposed_name, filter, {}};
        // Taken before the request is queued: from then on the main thread may answer and free it
        // at any moment.
        auto answer = request->answer.get_future();
        // Always through the loop: invoking could run GTK on this thread when
        // the loop happens to be idle.
        g_idle_add(show_chooser, request);
        return answer.get();
    }
};

}  // namespace

std::shared_ptr<FileDialogs> make_native_file_dialogs() { return std::make_shared<NativeFileDialogs>(); }

}  // namespace pellora::platform::desktop
