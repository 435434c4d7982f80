#include "platform/desktop/page_extension/freed_memory.hpp"

#include <dlfcn.h>

#include <cstdint>

#include <glib.h>

namespace pellora::platform::desktop {
namespace {

// The JavaScript engine's allocator hands memory that stayed free for 300 ms
// back to the system. A busy terminal frees and takes memory again all the
// time (its output pieces, xterm.js's lines, the painted tiles), so the web
// process faults the same pages in again and again, a large share of its
// time under a flood of output where faults are dear (a virtual machine).
// While events flow, the memory is held 10 s. A quiet page (one just
// started, or left alone) keeps the engine's own 300 ms: held there, the
// page's start-up garbage stayed in the process for 10 s (about 9 MB of a
// freshly started app's 137).
constexpr std::int64_t engine_default_ns = 300'000'000;
constexpr std::int64_t kept_ns = 10'000'000'000;
constexpr gint64 kept_us = kept_ns / 1000;

// The engine's setting, when it is there in the form known here (nanoseconds,
// 64 bits) and still held its own default when first looked at: it is not an
// interface of the engine. Found once; the engine stays loaded for as long
// as the process.
std::int64_t* engine_delay() {
    static std::int64_t* const found = [] {
        void* engine = dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!engine) return static_cast<std::int64_t*>(nullptr);
        auto* delay = static_cast<std::int64_t*>(dlsym(engine, "pas_scavenger_max_epoch_delta"));
        return delay && *delay == engine_default_ns ? delay : nullptr;
    }();
    return found;
}

gint64 last_busy_us = 0;
guint quiet_check = 0;

gboolean release_when_quiet(gpointer) {
    const gint64 quiet_us = g_get_monotonic_time() - last_busy_us;
    if (quiet_us < kept_us) {
        quiet_check = g_timeout_add(static_cast<guint>((kept_us - quiet_us) / 1000 + 1), release_when_quiet, nullptr);
        return G_SOURCE_REMOVE;
    }
    *engine_delay() = engine_default_ns;
    quiet_check = 0;
    return G_SOURCE_REMOVE;
}

}  // namespace

void hold_freed_memory_while_busy() {
    std::int64_t* delay = engine_delay();
    if (!delay) return;
    last_busy_us = g_get_monotonic_time();
    if (quiet_check) return;
    *delay = kept_ns;
    quiet_check = g_timeout_add(static_cast<guint>(kept_us / 1000), release_when_quiet, nullptr);
}

}  // namespace pellora::platform::desktop
