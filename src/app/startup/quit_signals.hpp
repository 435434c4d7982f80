#pragma once

#include <functional>

namespace pellora::app {

// A logout or a shutdown asks the app to end with TERM (a session's end
// sends HUP right after): the app then quits as the person's quit does,
// closing its sessions and ending every run, rather than dying as a KILL
// leaves it (a run whose init is held would wait for the next start).
// `quit` runs on a thread of its own, once per signal.
void quit_on_end_signals(std::function<void()> quit);

}  // namespace pellora::app
