#pragma once

#include "platform/event_sink.hpp"

namespace pellora::platform {

// The running application as native code sees it: events for the interface
// and the window `main`. Every operation is safe from any thread.
class AppHandle : public EventSink {
public:
    // Un-minimises, shows and focuses the window `main`; nothing when it is gone.
    virtual void bring_main_window_forward() = 0;
};

}  // namespace pellora::platform
