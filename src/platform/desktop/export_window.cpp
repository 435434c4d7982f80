/*
 * Renders a web page in an offscreen WebKit window and returns it as PNG bytes. The exporter
 * blocks its calling thread while the main thread opens the window, loads the page, takes the
 * snapshot and closes the window again. The two sides meet in one shared state object, whose mutex
 * guards the load flag and the result. The caller must not be the main thread, since the load and
 * snapshot callbacks need its loop running.
 */
#include "platform/desktop/export_window.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/desktop/main_thread.hpp"

namespace pellora::platform::desktop {
namespace {

using namespace std::chrono_literals;
using core::command_error;

// "scheme://host" or "scheme://host:port" when the port isn't the scheme's default.
std::string origin_of(const char* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return "null";
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    std::string origin = "null";
    if (scheme && host && *host) {
        const int port = g_uri_get_port(parsed);
        const bool standard = port < 0 || (g_str_equal(scheme, "http") && port == 80) ||
                              (g_str_equal(scheme, "https") && port == 443);
        origin = std::string(scheme) + "://" + host + (standard ? "" : ":" + std::to_string(port));
    }
    g_uri_unref(parsed);
    return origin;
}

// Shared by the waiting worker and the main thread's handlers; the window
// and view are touched on the main thread only.
struct Export {
    // Filled in before the first task is posted and only read afterwards, so it needs no lock.
    PageExportRequest request;
    std::mutex lock;
    std::condition_variable changed;
    bool loaded = false;
    // Empty until the export succeeds or fails; guarded by the lock, like the flag above.
    std::optional<core::CommandResult<std::string>> picture;
    // The window owns the view as its child. Both are null before opening and after closing.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;

    // The first result wins and later ones are dropped. Waiters are notified after the lock is
    // released, so a woken worker can take it at once.
    void finish(core::CommandResult<std::string> result) {
        {
            std::lock_guard guard(lock);
            if (picture) return;
            picture = std::move(result);
        }
        changed.notify_all();
    }
};

// Returning TRUE tells WebKit the decision has been made here; FALSE leaves it to WebKit's
// default, which lets the load go on.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* state = static_cast<Export*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);  // never a download
            return TRUE;
        }
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || origin_of(uri) != state->request.allowed_origin) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// WebKit also reports FINISHED after a failed load, so the flag means that loading ended, not that
// it succeeded.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* state = static_cast<Export*>(data);
    {
        std::lock_guard guard(state->lock);
        state->loaded = true;
    }
    state->changed.notify_all();
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// The snapshot scaled to exactly the PNG size and encoded.
core::CommandResult<std::string> encode_png(cairo_surface_t* shot, int png_width, int png_height) {
    const int width = cairo_image_surface_get_width(shot);
    const int height = cairo_image_surface_get_height(shot);
    // This also keeps the divisions for the scale below from dividing by zero.
    if (width <= 0 || height <= 0) return std::unexpected(command_error("export", "The snapshot was empty."));
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, png_width, png_height);
    // Cairo reports failure through an error surface rather than null, and that surface must be
    // destroyed too.
    if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(target);
        return std::unexpected(command_error("export", "Couldn't allocate the image."));
    }
    cairo_t* cr = cairo_create(target);
    // A 1600x1200 snapshot going into 800x600 is scaled by 0.5 both ways. The axes are scaled
    // separately, so a different aspect ratio stretches the picture. The scale must come before
    // the source is set, because cairo fixes the source to the coordinates in force at that
    // moment.
    cairo_scale(cr, static_cast<double>(png_width) / width, static_cast<double>(png_height) / height);
    cairo_set_source_surface(cr, shot, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    // Cairo delivers the PNG in pieces, which the callback appends in order.
    auto status = cairo_surface_write_to_png_stream(
        target,
        [](void* out, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(target);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(command_error("export", "Couldn't encode the PNG."));
    return png;
}

// Takes over the share allocated for this callback and deletes its holder. The state therefore
// outlives a worker that has already timed out, and a late result goes unread.
void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* held = static_cast<std::shared_ptr<Export>*>(data);
    auto state = std::move(*held);
    delete held;
    GError* error = nullptr;
    cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!shot) {
        std::string why = error ? error->message : "The snapshot was empty.";
        if (error) g_error_free(error);
        return state->finish(std::unexpected(command_error("export", why)));
    }
    state->finish(encode_png(shot, state->request.png_width, state->request.png_height));
    cairo_surface_destroy(shot);
}

void open_window(const std::shared_ptr<Export>& state) {
    // A context of its own: the app:// scheme isn't registered there, and a
    // content manager of its own carries neither the bridge nor its handler.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    state->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view keeps its own references to both objects, so the local ones are dropped.
    g_object_unref(content);
    g_object_unref(context);
    // The handlers get a raw pointer that holds no share, so they must be disconnected before the
    // state goes.
    g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
    g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state.get());
    state->window = gtk_offscreen_window_new();
    gtk_window_set_title(GTK_WINDOW(state->window), "pellora export");
    // The snapshot takes the visible region, so this size decides how much of the page is in the
    // picture.
    gtk_widget_set_size_request(GTK_WIDGET(state->view), state->request.width, state->request.height);
    gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
    gtk_widget_show_all(state->window);
    // Loading starts last, once the handlers are connected, so that they see its first events.
    webkit_web_view_load_uri(state->view, state->request.url.c_str());
}

// The task holds its own share of the state until the window is gone. A second call finds no
// window and does nothing.
void close_window(const std::shared_ptr<Export>& state) {
    on_main_thread([state] {
        if (!state->window) return;
        // Disconnecting comes first, so that destroying the view can't call a handler with the
        // state's raw pointer.
        g_signal_handlers_disconnect_by_data(state->view, state.get());
        gtk_widget_destroy(state->window);
        state->window = nullptr;
        state->view = nullptr;
    });
}

// Keeps no state between calls: each export has its own window and state. Its timed waits add up
// to at most 20 + 1.2 + 15 = 36.2 seconds.
class OffscreenExporter final : public PageExporter {
public:
    core::CommandResult<std::string> export_page(const PageExportRequest& request) override {
        auto state = std::make_shared<Export>();
        state->request = request;
        on_main_thread([state] { open_window(state); });
        {
            std::unique_lock guard(state->lock);
            // The predicate covers a load that ended before the wait began, as well as spurious
            // wake-ups.
            if (!state->changed.wait_for(guard, 20s, [&] { return state->loaded; })) {
                // Released first, so a main-thread handler that wants the lock isn't held up while
                // the window is closed.
                guard.unlock();
                close_window(state);
                return std::unexpected(command_error("export", "The page didn't finish loading."));
            }
        }
        // Scripts, fonts and images of the page settle.
        std::this_thread::sleep_for(1200ms);
        on_main_thread([state] {
            if (!state->view) return state->finish(std::unexpected(command_error("export", "The page window is gone.")));
            webkit_web_view_get_snapshot(state->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                         nullptr, &on_snapshot, new std::shared_ptr<Export>(state));
        });
        // Stands as the answer if the wait below times out.
        core::CommandResult<std::string> answer =
            std::unexpected(command_error("export", "WebKit didn't return a snapshot."));
        {
            std::unique_lock guard(state->lock);
            // Moving the result out leaves the optional filled, so a later finish is still
            // ignored.
            if (state->changed.wait_for(guard, 15s, [&] { return state->picture.has_value(); }))
                answer = std::move(*state->picture);
        }
        close_window(state);
        return answer;
    }
};

}  // namespace

std::shared_ptr<PageExporter> make_page_exporter() { return std::make_shared<OffscreenExporter>(); }

}  // namespace pellora::platform::desktop
