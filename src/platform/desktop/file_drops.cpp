/*
 * Turns GTK drag signals on a widget into events for the page, for drags that offer text/uri-list.
 * The handlers share one DropState: motion claims the drag, leave and drop act only on the claimed
 * one, and drop asks for the data, which comes back through drag-data-received. That last handler
 * ends the claim, finishes the drag with GTK and reports the local paths.
 */
#include "platform/desktop/file_drops.hpp"

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace pellora::platform::desktop {
namespace {

struct DropState {
    FileDropOptions options;
    // The drag this watcher took from the view, until its data arrives.
    GdkDragContext* taken = nullptr;
    // Set between an enter event and its leave: the first motion is an enter, later ones are
    // overs.
    bool inside = false;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
    // Looks at the offered types, since the data itself is fetched only after the drop. Atoms are
    // interned, so comparing pointers is enough.
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
    return false;
}

nlohmann::json position(int x, int y) { return {{"x", x}, {"y", y}}; }

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!carries_files(context)) return FALSE;
    state->taken = context;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    nlohmann::json payload = {{"position", position(x, y)}};
    state->options.emit(state->inside ? drag_over_event : drag_enter_event, payload);
    state->inside = true;
    // TRUE ends the emission, so the view's own motion handler doesn't run.
    return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (context != state->taken) return;
    // This signal has no return value to end it with, so the emission is stopped by name. `taken`
    // stays set, because a drop that follows must still match it.
    g_signal_stop_emission_by_name(view, "drag-leave");
    // GTK also leaves just before a drop; the drop event follows then.
    if (state->inside) state->options.emit(drag_leave_event, nlohmann::json::object());
    state->inside = false;
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (context != state->taken) return FALSE;
    gtk_drag_get_data(view, context, uri_list(), time);
    return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (context != state->taken) return;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    state->taken = nullptr;
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
        g_strfreev(list);
    }
    auto paths = local_paths_of_uri_list(uris);
    // Success is reported only when a local path was found; FALSE tells the source not to delete
    // its files.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty()) return;
    state->options.allow(paths);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& path : paths) list.push_back(path.string());
    state->options.emit(drag_drop_event, {{"paths", std::move(list)}, {"position", position(x, y)}});
}

}  // namespace

// For example, the file address of /tmp/a/../My%20File gives /tmp/My File, while for another
// scheme g_filename_from_uri returns null and the line is skipped.
std::vector<std::filesystem::path> local_paths_of_uri_list(const std::vector<std::string>& uris) {
    std::vector<std::filesystem::path> paths;
    for (const auto& uri : uris) {
        if (uri.empty() || uri.starts_with('#')) continue;
        gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (!file) continue;
        std::filesystem::path path(file);
        g_free(file);
        if (path.is_absolute()) paths.push_back(path.lexically_normal());
    }
    return paths;
}

void watch_file_drops(GtkWidget* view, FileDropOptions options) {
    auto* state = new DropState{std::move(options)};
    // The view owns the state. Call this once per view: setting the same key again would delete
    // the state the earlier handlers still point to.
    g_object_set_data_full(G_OBJECT(view), "pellora-file-drops", state,
                           [](gpointer data) { delete static_cast<DropState*>(data); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace pellora::platform::desktop
