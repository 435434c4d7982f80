#include "platform/desktop/page_extension/freed_memory.hpp"

#include <dlfcn.h>

#include <cstdint>

namespace pellora::platform::desktop {
namespace {

// The JavaScript engine's allocator hands memory that stayed free for 300 ms
// back to the system. A busy terminal frees and takes memory again all the
// time (its output pieces, xterm.js's lines, the painted tiles), so the web
// process faults the same pages in again and again, a large share of its
// time under a flood of output where faults are dear (a virtual machine).
// Held 10 s, the memory is still handed back once the page is quiet; what
// the process holds at its busiest doesn't change.
constexpr std::int64_t engine_default_ns = 300'000'000;
constexpr std::int64_t kept_ns = 10'000'000'000;

}  // namespace

void keep_freed_memory_longer() {
    void* engine = dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!engine) return;
    // Not an interface of the engine: changed only where it still holds the
    // engine's own default in the form known here (nanoseconds, 64 bits).
    auto* delta = static_cast<std::int64_t*>(dlsym(engine, "pas_scavenger_max_epoch_delta"));
    if (delta && *delta == engine_default_ns) *delta = kept_ns;
    dlclose(engine);
}

}  // namespace pellora::platform::desktop
