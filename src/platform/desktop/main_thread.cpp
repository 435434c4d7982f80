/*
 * Hands a callable to GLib's default main context, which runs it directly or from its loop.
 */
#include "platform/desktop/main_thread.hpp"

#include <glib.h>

namespace pellora::platform {

void on_main_thread(std::function<void()> job) {
    // On the heap because the job may run after this function returns; the destroy callback frees
    // it.
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace pellora::platform
