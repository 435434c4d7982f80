#pragma once

namespace pellora::platform::desktop {

// While the app's events flow to the page, the web process's allocator keeps
// the memory the page frees for longer before handing it back to the system;
// once they have stopped for that long, it hands it back as soon as the
// engine would by itself (see freed_memory.cpp). Web process main thread.
void hold_freed_memory_while_busy();

}  // namespace pellora::platform::desktop
