/*
 * Turns the page's "open" call into a native GTK file chooser and answers it later, from the
 * dialog's response signal. The call reads its options leniently, sets up the chooser, hands a
 * heap-allocated record to the signal handler and returns while the dialog is still open. The
 * handler widens the shared file scope before it replies, so the page can use the paths as soon as
 * it hears of them. As this is all GTK work, it belongs on the main thread.
 */
#include "platform/desktop/dialog_plugin.hpp"
#include "platform/desktop/file_chooser_parts.hpp"

#include <cctype>
#include <filesystem>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace pellora::platform::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds what the answer needs once the call has returned. The share in the scope keeps it alive
// even if the plug-in goes first.
struct Pending {
    PluginReply reply;
    std::shared_ptr<FsScope> scope;
    bool multiple;
    bool directory;
};

// A missing or wrongly typed option reads as empty text instead of throwing, so callers can't tell
// it from an empty string.
std::string text_option(const json& args, const char* name) {
    auto it = args.is_object() ? args.find(name) : args.end();
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts: 1 or "true" reads as false.
bool flag_option(const json& args, const char* name) {
    auto it = args.is_object() ? args.find(name) : args.end();
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Each entry becomes one choice in the dialog, and a file passes when one of its patterns matches:
// extensions ["png", "mp3"] give *.[pP][nN][gG] and *.[mM][pP]3. Malformed entries are skipped,
// not reported.
void add_filters(GtkFileChooser* chooser, const json& args) {
    auto filters = args.is_object() ? args.find("filters") : args.end();
    if (filters == args.end() || !filters->is_array()) return;
    for (const auto& filter : *filters) {
        if (!filter.is_object()) continue;
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, text_option(filter, "name").c_str());
        if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array())
            for (const auto& extension : *extensions)
                if (extension.is_string())
                    gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
}

// Answers whether the chooser was pointed somewhere.
bool start_at(GtkFileChooser* chooser, const std::string& default_path) {
    // A relative path would depend on the process's working directory, so it is refused.
    if (default_path.empty() || !fs::path(default_path).is_absolute()) return false;
    std::error_code ec;
    // The order matters: a folder is opened, an existing file is preselected, and a missing file
    // falls back to its parent, so /home/a/new.txt opens /home/a. With the error code passed, a
    // failed lookup reads as false instead of throwing.
    if (fs::is_directory(default_path, ec)) return gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    if (fs::exists(default_path, ec)) return gtk_file_chooser_set_filename(chooser, default_path.c_str());
    if (auto parent = fs::path(default_path).parent_path(); fs::is_directory(parent, ec))
        return gtk_file_chooser_set_current_folder(chooser, parent.c_str());
    return false;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Taking ownership first frees the record on both return paths.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::vector<fs::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The list and its strings belong to the caller, so each name is freed once copied, then
        // the list.
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = names; item; item = item->next) {
            chosen.emplace_back(static_cast<char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(names);
    }
    // Drops the reference made at creation, and only after the names have been read from the
    // dialog.
    g_object_unref(dialog);
    if (chosen.empty()) return pending->reply(nlohmann::ordered_json(nullptr));
    if (pending->directory) pending->scope->allow_folders(chosen);
    else pending->scope->allow_files(chosen);
    nlohmann::ordered_json paths = nlohmann::ordered_json::array();
    for (const auto& path : chosen) paths.push_back(path.string());
    // The first element exists because an empty choice returned above. With multiple set, a single
    // pick is still a list of one.
    pending->reply(pending->multiple ? paths : paths[0]);
}

}  // namespace

// "jpg" → "*.[jJ][pP][gG]": extensions match whatever their case.
std::string extension_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        // The cast to unsigned char matters: tolower and toupper are undefined for negative
        // values.
        auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (lower == upper) pattern += c;
        else pattern += fmt::format("[{}{}]", lower, upper);
    }
    return pattern;
}

// Prefers the active visible window, then the first visible one; null when none is visible, which
// leaves the dialog without a parent.
GtkWindow* active_window() {
    GtkWindow* fallback = nullptr;
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        if (gtk_window_is_active(window)) found = window;
        if (!fallback) fallback = window;
    }
    g_list_free(windows);
    return found ? found : fallback;
}

DialogPlugin::DialogPlugin(std::shared_ptr<FsScope> scope) : m_scope(std::move(scope)) {}

void DialogPlugin::call(std::string_view command, const json& args, PluginReply reply) {
    if (command != "open") return reply(std::unexpected(fmt::format("Unknown dialog command {}.", command)));
    bool directory = flag_option(args, "directory");
    bool multiple = flag_option(args, "multiple");
    std::string title = text_option(args, "title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), active_window(),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!directory) add_filters(chooser, args);
    // A folder chooser left to itself opens on Recent, whose location entry
    // takes no typed folder: it starts in the home folder instead.
    if (!start_at(chooser, text_option(args, "defaultPath")) && directory)
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    // Ownership passes through the signal's raw pointer to the response handler, which deletes the
    // record.
    auto* pending = new Pending{std::move(reply), m_scope, multiple, directory};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace pellora::platform::desktop
