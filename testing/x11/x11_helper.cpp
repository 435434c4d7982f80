// pellora-test-x11 drag FILE…   shows a small window at the top left corner
//                               (0,0, 120×120) whose drag carries the files
//                               as text/uri-list; prints "ready" once shown
//                               and exits after the drag ends (or 60 s).
// pellora-test-x11 close WINDOW  asks the window (its X id) to close as a
//                               window manager does when its close button
//                               is clicked: WM_DELETE_WINDOW of WM_PROTOCOLS.
//                               The test display has no window manager, and
//                               xdotool's windowclose destroys the window
//                               outright instead of asking.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

std::vector<std::string> uris;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<const char*> list;
    for (const auto& uri : uris) list.push_back(uri.c_str());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, const_cast<gchar**>(list.data()));
}

int drag(int count, char** files) {
    for (int i = 0; i < count; ++i) {
        GFile* file = g_file_new_for_commandline_arg(files[i]);
        char* uri = g_file_get_uri(file);
        uris.emplace_back(uri);
        g_free(uri);
        g_object_unref(file);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "pellora drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_get), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::printf("ready\n");
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    g_timeout_add_seconds(60, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

int close_window(const char* id) {
    char* end = nullptr;
    const unsigned long window = std::strtoul(id, &end, 0);
    if (end == id || *end != '\0') {
        std::fprintf(stderr, "pellora-test-x11: not a window id: %s\n", id);
        return 2;
    }
    Display* display = gdk_x11_get_default_xdisplay();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // A window gone meanwhile is an X error: trapped here instead of ending
    // the program in GDK's handler, and synced so it arrives before the
    // answer is given.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    if (int error = gdk_x11_display_error_trap_pop(gdk_display_get_default())) {
        std::fprintf(stderr, "pellora-test-x11: window %s can't be asked to close (X error %d)\n", id, error);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) return 2;
    if (argc >= 3 && std::strcmp(argv[1], "drag") == 0) return drag(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(argv[2]);
    std::fprintf(stderr, "usage: pellora-test-x11 drag FILE… | close WINDOW\n");
    return 2;
}
