#pragma once

namespace pellora::platform::desktop {

// Lets the web process's allocator keep memory the page freed for longer
// before it hands it back to the system (see freed_memory.cpp).
void keep_freed_memory_longer();

}  // namespace pellora::platform::desktop
