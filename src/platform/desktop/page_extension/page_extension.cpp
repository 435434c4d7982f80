// The app's extension in the web process: it takes the batches of events the
// app sends the page as messages, copies their text and the bytes they name
// (from the memory the app shares with this process) into a buffer the page
// owns and hands that to the page's bridge. Loaded by WebKit from the folder
// the app names, with the bridge's key as its start-up data.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/desktop/page_extension/freed_memory.hpp"
#include "platform/desktop/page_extension_message.hpp"

namespace {

using pellora::platform::desktop::page_batch_message;
using pellora::platform::desktop::page_batch_parameters;

std::string bridge_key;

constexpr std::string_view app_prefix = "app://localhost/";

// Calls the bridge's method `name` with the key and one or two arguments:
// the call's value, or null when it threw (the exception is dropped: the
// page's own handlers report theirs).
JSCValue* call_bridge(JSCContext* context, JSCValue* bridge, const char* name, JSCValue* first, JSCValue* second) {
    JSCValue* key = jsc_value_new_string(context, bridge_key.c_str());
    JSCValue* value = second
        ? jsc_value_object_invoke_method(bridge, name, JSC_TYPE_VALUE, key, JSC_TYPE_VALUE, first, JSC_TYPE_VALUE,
                                         second, G_TYPE_NONE)
        : jsc_value_object_invoke_method(bridge, name, JSC_TYPE_VALUE, key, JSC_TYPE_VALUE, first, G_TYPE_NONE);
    g_object_unref(key);
    if (jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        g_clear_object(&value);
    }
    return value;
}

// The app's shared memory, as mapped here (read only).
struct SharedMapping {
    dev_t device = 0;
    ino_t inode = 0;
    const char* data = nullptr;
    std::size_t size = 0;
};
SharedMapping shared;

// Maps the shared memory whose descriptor came with `message`, unless it is
// the one mapped already (the app grows it by making a new one).
bool map_shared_bytes(WebKitUserMessage* message) {
    GUnixFDList* descriptors = webkit_user_message_get_fd_list(message);
    if (!descriptors || g_unix_fd_list_get_length(descriptors) < 1) return false;
    const int fd = g_unix_fd_list_get(descriptors, 0, nullptr);
    if (fd < 0) return false;
    struct stat status{};
    bool mapped = ::fstat(fd, &status) == 0;
    if (mapped && (status.st_dev != shared.device || status.st_ino != shared.inode || !shared.data)) {
        if (shared.data) ::munmap(const_cast<char*>(shared.data), shared.size);
        shared = {};
        const auto size = static_cast<std::size_t>(status.st_size);
        void* data = size ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        mapped = data != MAP_FAILED;
        if (mapped) shared = {status.st_dev, status.st_ino, static_cast<const char*>(data), size};
    }
    ::close(fd);
    return mapped;
}

// Copies the batch's text and its bytes end to end into a buffer the bridge
// keeps, and hands it over: the page decodes the text itself, which keeps
// its strings in the engine's compact form for ASCII, where a string made
// here would be stored two bytes a character.
void hand_over(JSCContext* context, JSCValue* bridge, GVariant* text, std::size_t bytes_length) {
    gsize text_length = 0;
    const void* text_data = g_variant_get_fixed_array(text, &text_length, 1);
    const gsize length = text_length + bytes_length;
    JSCValue* wanted = jsc_value_new_number(context, static_cast<double>(length));
    JSCValue* view = call_bridge(context, bridge, "__buffer", wanted, nullptr);
    g_object_unref(wanted);
    if (!view) return;
    gsize room = 0;
    auto* into = static_cast<char*>(jsc_value_is_typed_array(view) ? jsc_value_typed_array_get_data(view, &room) : nullptr);
    if (into && room == length) {
        if (text_length) std::memcpy(into, text_data, text_length);
        if (bytes_length) std::memcpy(into + text_length, shared.data, bytes_length);
        JSCValue* split = jsc_value_new_number(context, static_cast<double>(text_length));
        if (JSCValue* done = call_bridge(context, bridge, "__deliverBuffer", view, split)) g_object_unref(done);
        g_object_unref(split);
    }
    g_object_unref(view);
}

// WebKit no longer hands out a page's main frame on request; each page keeps
// a weak reference to the main frame its default world last cleared a window
// in, so a frame that went away with a navigation reads as none.
constexpr const char* main_frame_key = "pellora-main-frame";

void free_weak_ref(gpointer ref) {
    g_weak_ref_clear(static_cast<GWeakRef*>(ref));
    g_free(ref);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    auto* ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, frame);
    g_object_set_data_full(G_OBJECT(page), main_frame_key, ref, free_weak_ref);
}

// The page's main frame with a reference the caller drops, or null.
WebKitFrame* main_frame_of(WebKitWebPage* page) {
    auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), main_frame_key));
    return ref ? static_cast<WebKitFrame*>(g_weak_ref_get(ref)) : nullptr;
}

// Hands the batch to the bridge of the app's page in `page`; a page of
// anything else, or one whose bridge isn't there yet, gets nothing, as a
// delivery script would find no bridge there.
void hand_to_page(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_batch_parameters))) return;
    guint64 bytes = 0;
    g_variant_get_child(parameters, 1, "t", &bytes);
    if (bytes && (!map_shared_bytes(message) || bytes > shared.size)) return;
    WebKitFrame* frame = main_frame_of(page);
    if (!frame) return;
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !std::string_view(uri).starts_with(app_prefix)) {
        g_object_unref(frame);
        return;
    }
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* bridge = jsc_context_get_value(context, "__PELLORA_IPC__");
    if (jsc_value_is_object(bridge)) {
        GVariant* text = g_variant_get_child_value(parameters, 0);
        hand_over(context, bridge, text, static_cast<std::size_t>(bytes));
        g_variant_unref(text);
    }
    g_object_unref(bridge);
    g_object_unref(context);
    g_object_unref(frame);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::string_view(webkit_user_message_get_name(message)) != page_batch_message) return FALSE;
    pellora::platform::desktop::hold_freed_memory_while_busy();
    hand_to_page(page, message);
    // Answered in every case: the app waits for the answer before its next batch.
    webkit_user_message_send_reply(message, webkit_user_message_new(page_batch_message, nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    auto* start = const_cast<GVariant*>(data);
    if (!start || !g_variant_is_of_type(start, G_VARIANT_TYPE_STRING)) return;
    bridge_key = g_variant_get_string(start, nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
